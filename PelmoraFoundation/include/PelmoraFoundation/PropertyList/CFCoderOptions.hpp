#pragma once
// The options `CFEncoder` and `CFDecoder` share, guarded by the coder's own
// lock. A coding run copies them once at its start, so any number of runs may
// go on at once on one coder and a change reaches only runs that start later.

#include <memory>
#include <utility>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/Lock.hpp"

namespace pelmora {

class CFCoderOptions {
 public:
  struct State {
    std::shared_ptr<const platform::CodingUserInfo> userInfo;
    bool allowExtendedTypes = true;
  };

  CFCoderOptions(const CFCoderOptions&) = delete;
  CFCoderOptions& operator=(const CFCoderOptions&) = delete;

  /// Copied into every encoder, decoder and container a run makes; the
  /// coder does not read it itself.
  platform::CodingUserInfo userInfo() const;
  void setUserInfo(platform::CodingUserInfo userInfo);
  /// Reads the user info under the lock, lets `change` edit the copy and
  /// writes it back under the lock: two steps, not one atomic step.
  template <class Change>
  void modifyUserInfo(Change&& change) {
    platform::CodingUserInfo copy = userInfo();
    std::forward<Change>(change)(copy);
    setUserInfo(std::move(copy));
  }

  bool allowExtendedTypes() const;
  void setAllowExtendedTypes(bool allow);

 protected:
  /// Empty user info, extended types allowed.
  CFCoderOptions();
  ~CFCoderOptions() = default;

  /// The options as they are now.
  State options() const;

 private:
  platform::Mutex<State> state_;
};

}  // namespace pelmora
