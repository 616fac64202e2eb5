/*
 * Tests the two ends of a channel and the Guarded lock wrapper. The channel cases cover order
 * across threads, closing once every Sender copy is gone or the Receiver is dropped, polling, and
 * timed receives that tell a timeout from closure. The Guarded cases cover poisoning by an
 * exception that leaves a held guard, and shared readers on a std::shared_mutex.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/guarded.h"

namespace sonterra::core {
namespace {

TEST(Channel, DeliversInOrderAcrossThreads) {
    auto [tx, rx] = channel<int>();
    // The only Sender moves into the thread's callable, so it is released once the producer
    // finishes, and the final recv can report closure.
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt);  // every sender gone
}

TEST(Channel, ReceiveEndsWhenLastSenderGoes) {
    auto [tx, rx] = channel<std::string>();
    {
        Sender<std::string> copy = tx;
        copy.send("a");
    }
    tx.send("b");
    // Assigning an empty Sender drops the last live sender, yet recv still yields both queued
    // values before it reports closure.
    tx = Sender<std::string>();
    EXPECT_EQ(rx.recv(), "a");
    EXPECT_EQ(rx.recv(), "b");
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    // With capacity 1 a second send blocks until there is room or the receiver goes away.
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::thread blocked([&tx] { EXPECT_FALSE(tx.send(2)); });  // full: waits for room
    // Gives the blocked thread time to start waiting; dropping the receiver must then wake it with
    // a failed send.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { Receiver<int> gone = std::move(rx); }
    blocked.join();
    EXPECT_FALSE(tx.send(3));
}

TEST(Channel, TryReceive) {
    auto [tx, rx] = channel<int>();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    tx.send(4);
    EXPECT_EQ(rx.try_recv(), 4);
}

TEST(Channel, ReceiveWithALimitTellsATimeoutFromAClosedChannel) {
    auto [tx, rx] = channel<int>();
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), fail(RecvError::Timeout));
    std::thread late([&tx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tx.send(7);
    });
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)), 7);  // woken by the send, not the limit
    late.join();
    tx.send(8);
    tx = Sender<int>();
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)), 8);  // what is queued comes first
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)), fail(RecvError::Closed));
}

TEST(Guarded, AnExceptionLeavingAGuardPoisonsTheLock) {
    Guarded<std::vector<int>> values;
    {
        auto held = values.lock();
        ASSERT_TRUE(held.has_value());
        (*held)->push_back(1);
    }
    EXPECT_FALSE(values.poisoned());
    std::thread dying([&] {
        try {
            auto held = values.lock();
            (*held)->push_back(2);
            throw std::runtime_error("holder dies");
        } catch (const std::exception&) {
        }
    });
    dying.join();
    EXPECT_TRUE(values.poisoned());
    // Once the lock is poisoned, lock gives no value, but lock_anyway still gives access, and the
    // vector holds both pushes, including the one made just before the throw.
    EXPECT_FALSE(values.lock().has_value());
    auto anyway = values.lock_anyway();
    EXPECT_EQ(anyway->size(), 2u);
}

// Readers hold the lock together (a second reader does not wait for the first), and a
// writer that died is seen by readers too.
TEST(Guarded, ReadersShareTheLockAndSeeAPoisonedValue) {
    Guarded<int, std::shared_mutex> value(5);
    {
        auto first = value.read();
        ASSERT_TRUE(first.has_value());
        // If read waited for the first reader, this task could not finish within the five-second
        // limit below.
        auto second = std::async(std::launch::async, [&] {
            auto r = value.read();
            return r ? **r : -1;
        });
        ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(second.get(), 5);
        EXPECT_EQ(**first, 5);
    }
    try {
        auto held = value.lock();
        **held = 6;
        throw std::runtime_error("writer dies");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(value.read().has_value());
    EXPECT_EQ(*value.lock_anyway(), 6);
}

}  // namespace
}  // namespace sonterra::core
