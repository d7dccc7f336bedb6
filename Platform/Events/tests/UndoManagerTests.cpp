/*
 * Checks the undo manager through a small text model and the lookup of a manager along a responder
 * chain. Each edit of the model registers a closure that calls the same setter with the earlier
 * text, so undoing registers the redo and redoing registers the undo again. The chain test links
 * three responders and gives them managers one at a time, from the outside in.
 */
#include "Platform/Events/UndoManager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Events/Responder.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A text whose edits can be undone: each change registers its inverse.
struct Document {
  std::string text;
  std::vector<std::string> log;

  void set(UndoManager& manager, std::string value) {
    const std::string before = text;
    text = std::move(value);
    log.push_back(text);
    // The closure holds a copy of the old text but only a pointer to this document, so the
    // document must still exist when the action runs.
    manager.registerUndo([this, before](UndoManager& undo) { set(undo, before); });
  }
};

// A null manager is a valid state: the lookup then goes on to the next responder.
class UndoResponder : public Responder, public UndoManaging {
 public:
  std::shared_ptr<UndoManager> manager;
  std::shared_ptr<UndoManager> undoManager() const override { return manager; }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(UndoManagerTest, UndoAndRedoWalkTheTwoStacksAndANewChangeEndsTheRedos) {
  UndoManager manager;
  Document document;
  EXPECT_FALSE(manager.canUndo());
  EXPECT_FALSE(manager.canRedo());
  manager.undo();  // nothing to undo: nothing happens
  manager.redo();
  EXPECT_TRUE(document.log.empty());

  document.set(manager, "a");
  // Names the action just registered, so it has to follow the edit.
  manager.setActionName("Typing");
  document.set(manager, "ab");
  manager.setActionName("Paste");
  EXPECT_EQ(manager.undoCount(), 2u);
  EXPECT_EQ(manager.undoActionName(), "Paste");

  manager.undo();
  EXPECT_EQ(document.text, "a");
  EXPECT_TRUE(manager.canRedo());
  // The inverse keeps the undone action's name.
  EXPECT_EQ(manager.redoActionName(), "Paste");
  EXPECT_EQ(manager.undoActionName(), "Typing");
  EXPECT_FALSE(manager.isUndoing());

  manager.redo();
  EXPECT_EQ(document.text, "ab");
  EXPECT_FALSE(manager.canRedo());
  EXPECT_EQ(manager.undoCount(), 2u);
  EXPECT_EQ(manager.undoActionName(), "Paste");

  manager.undo();
  manager.undo();
  EXPECT_EQ(document.text, "");
  EXPECT_FALSE(manager.canUndo());
  EXPECT_EQ(manager.redoCount(), 2u);

  // A new change while redos wait: they are gone.
  document.set(manager, "x");
  EXPECT_FALSE(manager.canRedo());
  EXPECT_EQ(manager.undoActionName(), "");
  manager.registerUndo({});  // an empty handler is ignored
  EXPECT_EQ(manager.undoCount(), 1u);

  manager.removeAllActions();
  EXPECT_FALSE(manager.canUndo());
  EXPECT_FALSE(manager.canRedo());
  // One entry per run of the setter: two edits, one undo, one redo, two undos, then the new edit.
  EXPECT_EQ(document.log, (std::vector<std::string>{"a", "ab", "a", "ab", "a", "", "x"}));
}

TEST(UndoManagerTest, AnActionCannotStartAnotherUndoWhileItRuns) {
  UndoManager manager;
  int runs = 0;
  manager.registerUndo([&](UndoManager&) { ++runs; });
  // Registered last, so it runs first; the count stays at 1 because the nested call leaves the
  // earlier action on the stack.
  manager.registerUndo([&](UndoManager& running) {
    ++runs;
    EXPECT_TRUE(running.isUndoing());
    running.undo();  // refused: an undo is under way
  });
  manager.undo();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(manager.canUndo());
}

TEST(UndoManagerTest, AResponderOffersItsOwnUndoManagerOrItsNextRespondersOne) {
  auto outer = std::make_shared<UndoResponder>();
  auto middle = std::make_shared<UndoResponder>();
  auto inner = std::make_shared<Responder>();
  inner->setNextResponder(middle);
  middle->setNextResponder(outer);

  EXPECT_EQ(undoManager(*inner), nullptr);  // no one in the chain has one

  outer->manager = std::make_shared<UndoManager>();
  EXPECT_EQ(undoManager(*inner), outer->manager);
  // The middle responder can offer a manager but holds none yet, so the outer one's is found.
  EXPECT_EQ(undoManager(*middle), outer->manager);

  middle->manager = std::make_shared<UndoManager>();
  EXPECT_EQ(undoManager(*inner), middle->manager);
  // The search only goes outward, so the middle manager does not affect the outer responder.
  EXPECT_EQ(undoManager(*outer), outer->manager);
}

}  // namespace platform
