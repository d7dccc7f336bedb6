#include "Platform/Events/UndoManager.hpp"

#include <utility>

#include "Platform/Events/Responder.hpp"

namespace platform {

void UndoManager::registerUndo(Handler handler) {
  if (!handler) return;
  if (undoing_) {
    redoStack_.push_back(Action{std::move(handler), {}});
    return;
  }
  // A new change (not the inverse of a redo) ends what could be redone.
  if (!redoing_) redoStack_.clear();
  undoStack_.push_back(Action{std::move(handler), {}});
}

void UndoManager::setActionName(std::string name) {
  auto& stack = undoing_ ? redoStack_ : undoStack_;
  if (!stack.empty()) stack.back().name = std::move(name);
}

void UndoManager::run(std::vector<Action>& from, bool& flag) {
  if (from.empty() || undoing_ || redoing_) return;
  Action action = std::move(from.back());
  from.pop_back();
  flag = true;
  // The inverse the action registers takes over its name unless it names
  // itself.
  auto& inverse = (&from == &undoStack_) ? redoStack_ : undoStack_;
  const std::size_t before = inverse.size();
  try {
    action.handler(*this);
  } catch (...) {
    flag = false;
    throw;
  }
  flag = false;
  if (inverse.size() > before && inverse.back().name.empty()) inverse.back().name = action.name;
}

void UndoManager::undo() { run(undoStack_, undoing_); }

void UndoManager::redo() { run(redoStack_, redoing_); }

std::string UndoManager::undoActionName() const { return undoStack_.empty() ? std::string() : undoStack_.back().name; }

std::string UndoManager::redoActionName() const { return redoStack_.empty() ? std::string() : redoStack_.back().name; }

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
}

std::shared_ptr<UndoManager> undoManager(const Responder& responder) {
  if (const auto* managing = dynamic_cast<const UndoManaging*>(&responder)) {
    if (auto manager = managing->undoManager()) return manager;
  }
  // The chain is walked by owner: each step keeps its responder alive.
  for (auto next = responder.nextResponder(); next; next = next->nextResponder()) {
    if (const auto* managing = dynamic_cast<const UndoManaging*>(next.get())) {
      if (auto manager = managing->undoManager()) return manager;
    }
  }
  return nullptr;
}

}  // namespace platform
