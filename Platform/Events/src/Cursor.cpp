#include "Platform/Events/Cursor.hpp"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> pointerHiddenUntilMove{false};

}  // namespace

void Cursor::setHiddenUntilMouseMoves(bool flag) { pointerHiddenUntilMove.store(flag); }
bool Cursor::isHiddenUntilMouseMoves() { return pointerHiddenUntilMove.load(); }
void Cursor::pointerDidMove() { pointerHiddenUntilMove.store(false); }

}  // namespace platform
