#pragma once
// Undo and redo: an `UndoManager` keeps two stacks of registered actions.
// Registering while neither undoing nor redoing pushes onto the undo stack
// and forgets everything that could be redone; what an undo registers (the
// inverse of what it undid) goes onto the redo stack, and what a redo
// registers onto the undo stack again. Each action may carry a name that
// menus show ("Typing", "Delete").
//
// A responder offers an undo manager by adopting `UndoManaging`;
// `undoManager(responder)` asks the responder and then its next responders,
// as the platform does, and gives the first one found (none when no
// responder of the chain offers one).
//
// Used on the main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Responder;

class UndoManager {
 public:
  /// Undoes (or redoes) one change; may register its inverse on the manager.
  using Handler = std::function<void(UndoManager&)>;

  UndoManager() = default;
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  /// Registers `handler` as the action that undoes the latest change (see
  /// the top of this file for the stack it goes on); an empty handler is
  /// ignored.
  void registerUndo(Handler handler);
  /// Names the action registered last (on the redo stack while undoing).
  void setActionName(std::string name);

  bool canUndo() const { return !undoStack_.empty(); }
  bool canRedo() const { return !redoStack_.empty(); }
  /// Runs the latest undo action; nothing when there is none or while an
  /// undo or redo runs.
  void undo();
  /// Runs the latest redo action; nothing when there is none or while an
  /// undo or redo runs.
  void redo();
  bool isUndoing() const { return undoing_; }
  bool isRedoing() const { return redoing_; }

  /// The name of the action `undo` (`redo`) would run; empty when it has
  /// none or there is nothing to undo (redo).
  std::string undoActionName() const;
  std::string redoActionName() const;
  std::size_t undoCount() const { return undoStack_.size(); }
  std::size_t redoCount() const { return redoStack_.size(); }

  /// Forgets every action.
  void removeAllActions();

 private:
  struct Action {
    Handler handler;
    std::string name;
  };
  void run(std::vector<Action>& from, bool& flag);

  std::vector<Action> undoStack_;
  std::vector<Action> redoStack_;
  bool undoing_ = false;
  bool redoing_ = false;
};

/// What a responder adopts to offer an undo manager.
class UndoManaging {
 public:
  virtual ~UndoManaging() = default;
  /// Its undo manager, or null to leave the question to its next responder.
  virtual std::shared_ptr<UndoManager> undoManager() const = 0;
};

/// The undo manager of `responder`: its own, else the first of its next
/// responders'; null when none of them offers one.
std::shared_ptr<UndoManager> undoManager(const Responder& responder);

}  // namespace platform
