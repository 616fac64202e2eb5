/*
 * Sets or removes environment variables through set and, on destruction, gives each name back the
 * value it had before its first set, or removes it if it had none.
 */
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace sonterra::test {

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnv {
  public:
    ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
        // Only the first set of a name saves the old value, so repeated sets still restore the
        // original.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
        return *this;
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace sonterra::test
