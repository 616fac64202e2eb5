// The separation queue commands: queue one song or every song of the open list that lacks
// its stems, cancel, and report the queue with the worker's progress.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/json_number.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/separation/separation_worker.h"
#include "library/song.h"

namespace sonterra::app {

namespace {

using library::SeparationState;
using library::Song;

void wake_separator(App& app) {
    // A poisoned lock or a worker that is gone: nobody to wake, and nothing to report.
    if (auto wake = app.wake_separator.lock()) (void)(*wake)->send(Wake{});
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json running_json(const Running& r) {
    Json j = Json::object();
    j["song_id"] = optional_json(r.song_id);
    j["stage"] = optional_json(r.stage);
    j["fraction"] = f32_number(r.fraction);
    j["engine_error"] = optional_json(r.engine_error);
    j["last_finished"] = optional_json(r.last_finished);
    return j;
}

// A model put in place since the worker last looked for one: the missing model it reported is
// no longer true, and the page, which asks for the status at once, must not be told it. The
// worker, woken next, builds its engine (or says again what is wrong).
void forget_a_model_found_missing(App& app) {
    if (!has_model(model_dirs())) return;
    if (auto record = app.running->lock()) {
        if ((*record)->engine_error == code::kNoEngine) (*record)->engine_error.reset();
    }
}

Outcome enqueue_separation(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    bool queued = false;
    {
        auto library = lock_library(call.app);
        if (!library) return fail(library.error());
        auto result = (*library)->enqueue_separation(*id, call.app.instruments);
        if (!result) return fail(code::db_failed(result.error()));
        queued = *result;
    }
    forget_a_model_found_missing(call.app);
    wake_separator(call.app);
    return Json(queued);
}

Outcome enqueue_all_missing(const Call& call) {
    std::int64_t count = 0;
    {
        auto library = lock_library(call.app);
        if (!library) return fail(library.error());
        auto list = (*library)->open_playlist();
        if (!list) return fail(code::db_failed(list.error()));
        auto songs = (*library)->set_list_songs(*list);
        if (!songs) return fail(code::db_failed(songs.error()));
        // A song that stands twice in the list is one song to queue.
        std::set<std::int64_t> seen;
        for (const Song& song : *songs) {
            if (!seen.insert(song.id).second) continue;
            if (song.folder && library::has_instruments(call.app.instruments / *song.folder))
                continue;
            auto queued = (*library)->enqueue_separation(song.id, call.app.instruments);
            if (queued && *queued) ++count;
        }
    }
    forget_a_model_found_missing(call.app);
    wake_separator(call.app);
    return Json(count);
}

// The song the worker gave up on and keeps in mind as queued, since the library would not
// take it back into the queue; none when the record's lock is poisoned.
std::optional<std::int64_t> requeue_pending(App& app) {
    if (auto record = app.running->lock()) return (*record)->requeue_pending;
    return std::nullopt;
}

Outcome cancel_separation(const Call& call) {
    call.app.cancel->store(true);  // first, whatever happens next
    const std::optional<std::int64_t> given_up = requeue_pending(call.app);
    std::int64_t changed = 0;
    {
        auto library = lock_library(call.app);
        if (!library) return fail(library.error());
        auto dequeued = (*library)->dequeue_all(given_up);
        // Raised again, still under the lock: the worker lowers the flag when it starts a pass,
        // and one that started while this waited for the lock may have claimed a song the
        // update above no longer finds queued. That song is under way now, and this stops it.
        call.app.cancel->store(true);
        if (!dequeued) return fail(code::db_failed(dequeued.error()));
        changed = *dequeued;
    }
    // Off the queue now: the worker must not put it back.
    if (given_up) {
        if (auto record = call.app.running->lock()) {
            if ((*record)->requeue_pending == given_up) (*record)->requeue_pending.reset();
        }
    }
    return Json(changed);
}

Outcome separation_status(const Call& call) {
    Running running;
    if (auto record = call.app.running->lock()) running = **record;

    std::int64_t queued = 0;
    Json ids = Json::array();
    Json failed = Json::array();
    if (auto library = call.app.library.lock()) {
        if (auto count = (*library)->separations_pending()) queued = *count;
        std::vector<std::int64_t> queued_ids;
        if (auto songs = (*library)->queued_songs()) {
            for (const Song& song : *songs) queued_ids.push_back(song.id);
        }
        // The song the worker gave up on, whose row still says "running" as the library would
        // not take it back, is queued all the same: the worker puts it back at its next pass.
        if (const auto given_up = running.requeue_pending;
            given_up && given_up != running.song_id) {
            auto song = (*library)->song(*given_up);
            if (song && *song && (**song).separation_state == SeparationState::Running) {
                const auto at = std::lower_bound(queued_ids.begin(), queued_ids.end(), *given_up);
                if (at == queued_ids.end() || *at != *given_up) queued_ids.insert(at, *given_up);
            }
        }
        for (std::int64_t id : queued_ids) ids.push_back(id);
        if (auto songs = (*library)->failed_songs()) {
            for (const Song& song : *songs) {
                Json entry = Json::object();
                entry["id"] = song.id;
                entry["artist"] = optional_json(song.artist);
                entry["title"] = song.title;
                entry["error"] =
                    song.separation_error.value_or(std::string(code::kSeparationFailed));
                failed.push_back(std::move(entry));
            }
        }
    }

    Json status = Json::object();
    status["running"] = running_json(running);
    status["queued"] = queued;
    status["queued_ids"] = std::move(ids);
    status["failed"] = std::move(failed);
    return status;
}

}  // namespace

void add_separation_commands(std::vector<Command>& table) {
    table.push_back({"enqueue_separation", Kind::Async, enqueue_separation});
    table.push_back({"enqueue_all_missing", Kind::Async, enqueue_all_missing});
    table.push_back({"cancel_separation", Kind::Async, cancel_separation});
    table.push_back({"separation_status", Kind::Async, separation_status});
}

}  // namespace sonterra::app
