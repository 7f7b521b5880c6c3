#pragma once
// The answer owed to one page call. It is sent exactly once: a Reply that is dropped without
// an answer (a task the loop never ran, a dialog destroyed unanswered, a thrown exception)
// answers with an error from its destructor, so the page never waits for ever.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform {

class Reply {
 public:
  using Sink = std::function<void(Result<Json>)>;

  // What a reply dropped unanswered sends.
  static constexpr std::string_view kDropped = "the call ended without an answer";

  Reply() = default;  // owes nothing
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Answers; the reply is spent afterwards. Answering a spent reply is fatal.
  void send(Result<Json> result);
  // Still owes its answer.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

// A reply that copyable callbacks (std::function) can carry: the last copy to go answers
// with the dropped error if nobody answered.
using SharedReply = std::shared_ptr<Reply>;
inline SharedReply share(Reply reply) { return std::make_shared<Reply>(std::move(reply)); }

}  // namespace platform
