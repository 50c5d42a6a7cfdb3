/*
 * Turns a selector and its arguments into a reply by way of a static table. The table gives the
 * expected argument count and a kind of answer, and the switch either calls the controller or
 * builds a constant reply. A call that is unknown or has the wrong count gets no reply value at
 * all, which is different from a reply that carries an error. The handler keeps no state besides
 * the shared controller.
 */
#include "extension/xpc/handler.h"

#include <map>

namespace ext {

namespace {

// Kinds of answer, not methods: many selectors share one. Nil fills an error-only reply with a
// null error, meaning success; NilNil fills an object-and-error reply with two nulls; No and Yes
// put a boolean in front of a null error.
enum class Answer {
  Acquire,
  Snapshot,
  Update,
  Invalidate,
  ChoicesChanged,
  Nil,
  NilNil,
  No,
  Yes,
  Download
};

// `arguments` leaves out the reply block, so "updateWithId:request:reply:" has 2.
struct Entry {
  int arguments;
  Answer answer;
};

// Built once, on the first call. std::less<> lets find() take a string_view without making a
// std::string for each call.
const std::map<std::string, Entry, std::less<>>& table() {
  static const std::map<std::string, Entry, std::less<>> t{
      {"acquireWithId:request:reply:", {2, Answer::Acquire}},
      {"snapshotWithId:reply:", {1, Answer::Snapshot}},
      {"updateWithId:request:reply:", {2, Answer::Update}},
      {"invalidateWithId:reply:", {1, Answer::Invalidate}},
      {"selectedChoicesDidChangeFor:reply:", {1, Answer::ChoicesChanged}},
      {"provideSettingsViewModelsWithContentTypes:reply:", {1, Answer::NilNil}},
      {"handleNotificationWithNamed:reply:", {1, Answer::Nil}},
      {"handleDebugRequestFor:reply:", {1, Answer::NilNil}},
      {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", {2, Answer::NilNil}},
      {"removeChoiceRequestWithChoiceRequest:reply:", {1, Answer::Nil}},
      {"migrateSelectedChoiceFor:reply:", {1, Answer::NilNil}},
      {"migrateFrom:to:reply:", {2, Answer::Nil}},
      {"canSkipShuffledContentWithId:reply:", {1, Answer::No}},
      {"skipShuffledContentWithId:reply:", {1, Answer::Nil}},
      {"isChoiceDownloadedWith:reply:", {1, Answer::Yes}},
      {"downloadWithChoiceID:reply:", {1, Answer::Download}},
      {"pauseDownloadFor:reply:", {1, Answer::Nil}},
      {"resumeDownloadFor:reply:", {1, Answer::Nil}},
      {"cancelDownloadFor:reply:", {1, Answer::Nil}},
      {"removeDownloadFor:reply:", {1, Answer::Nil}},
      {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", {2, Answer::Nil}},
  };
  return t;
}

}  // namespace

std::optional<XpcReply> CorvaneWallpaperXPCHandler::handle(std::string_view selector,
                                                           const std::vector<objc::Ref>& args) {
  const auto it = table().find(selector);
  // This count check is what makes args[0] and args[1] valid in the cases below, so a wrong number
  // in the table could lead to a read past the end.
  if (it == table().end() || static_cast<int>(args.size()) != it->second.arguments)
    return std::nullopt;
  const auto error = [](std::int64_t code) {
    return std::make_shared<objc::Error>(kErrorDomain, code);
  };
  switch (it->second.answer) {
    case Answer::Acquire:
      // A null result from the controller becomes an error in the second slot: code 1 for acquire,
      // 2 for snapshot. Exactly one of the two slots is filled.
      if (auto reply = controller_->acquire(args[0], args[1]))
        return XpcReply{{reply, nullptr}, nullptr};
      return XpcReply{{nullptr, error(1)}, nullptr};
    case Answer::Snapshot:
      if (auto reply = controller_->snapshot(args[0])) return XpcReply{{reply, nullptr}, nullptr};
      return XpcReply{{nullptr, error(2)}, nullptr};
    case Answer::Update:
      controller_->update(args[0], args[1]);
      return XpcReply{{nullptr}, nullptr};
    case Answer::Invalidate:
      controller_->invalidate(args[0]);
      return XpcReply{{nullptr}, nullptr};
    case Answer::ChoicesChanged:
      // The argument is not read; the call only triggers a reload.
      controller_->reload_config();
      return XpcReply{{nullptr}, nullptr};
    case Answer::Nil:
    // A download request is acknowledged just like Nil, without any work being started.
    case Answer::Download:
      return XpcReply{{nullptr}, nullptr};
    case Answer::NilNil:
      return XpcReply{{nullptr, nullptr}, nullptr};
    case Answer::No:
      return XpcReply{{std::make_shared<objc::Number>(false), nullptr}, nullptr};
    case Answer::Yes:
      return XpcReply{{std::make_shared<objc::Number>(true), nullptr}, nullptr};
  }
  return std::nullopt;
}

}  // namespace ext
