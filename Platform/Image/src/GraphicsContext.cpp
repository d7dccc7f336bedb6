/*
 * Records drawing as a list of commands instead of painting pixels. Paths and image handlers reach
 * their target through a per-thread current context, which a scope object installs and puts back.
 * A recorded command is stored together with the graphics state at that moment, so later state
 * changes affect only later commands. Without a current context, filling, stroking or clipping
 * with a path does nothing.
 */
#include "Platform/Image/GraphicsContext.hpp"

namespace platform {
namespace {

// Per thread, so handlers running on different threads record into their own contexts.
thread_local GraphicsContext* currentContext = nullptr;

}  // namespace

BezierPath BezierPath::withRect(CGRect rect) {
  BezierPath path;
  path.elements_.push_back({Element::Shape::rect, rect});
  return path;
}

BezierPath BezierPath::withOvalInRect(CGRect rect) {
  BezierPath path;
  path.elements_.push_back({Element::Shape::oval, rect});
  return path;
}

BezierPath BezierPath::withRoundedRect(CGRect rect, CGFloat xRadius, CGFloat yRadius) {
  BezierPath path;
  path.elements_.push_back({Element::Shape::roundedRect, rect, xRadius, yRadius});
  return path;
}

void BezierPath::append(const BezierPath& path) {
  elements_.insert(elements_.end(), path.elements_.begin(), path.elements_.end());
}

void BezierPath::fill() const {
  if (auto* context = GraphicsContext::current()) context->fillPath(*this);
}

void BezierPath::stroke() const {
  if (auto* context = GraphicsContext::current()) context->strokePath(*this);
}

void BezierPath::addClip() const {
  if (auto* context = GraphicsContext::current()) context->clip(*this);
}

GraphicsContext::GraphicsContext(CGSize size, bool flipped) : size_(size), flipped_(flipped) {}

GraphicsContext* GraphicsContext::current() { return currentContext; }

// Keeping the previous pointer lets scopes nest, as when a handler records another image. They
// must end in reverse order, on the thread that began them.
GraphicsContext::Current::Current(GraphicsContext& context) : previous_(currentContext) { currentContext = &context; }

GraphicsContext::Current::~Current() { currentContext = previous_; }

void GraphicsContext::saveGraphicsState() { savedStates_.push_back(state_); }

void GraphicsContext::restoreGraphicsState() {
  // A restore without a matching save leaves the state as it is.
  if (savedStates_.empty()) return;
  state_ = std::move(savedStates_.back());
  savedStates_.pop_back();
}

template <typename Command>
void GraphicsContext::record(Command command) {
  commands_.push_back(DrawingCommand{std::move(command), state_});
}

void GraphicsContext::fillRect(CGRect rect) { fillRect(rect, state_.compositingOperation); }

// The operation given here travels in the command itself; the stored state keeps its own, which
// may differ.
void GraphicsContext::fillRect(CGRect rect, CompositingOperation operation) {
  record(DrawingCommand::FillRect{rect, operation});
}

void GraphicsContext::fillPath(const BezierPath& path) { record(DrawingCommand::FillPath{path}); }

void GraphicsContext::strokePath(const BezierPath& path) { record(DrawingCommand::StrokePath{path}); }

void GraphicsContext::drawLinearGradient(std::vector<Color> colors, CGPoint start, CGPoint end,
                                         GradientDrawingOptions options) {
  record(DrawingCommand::LinearGradient{std::move(colors), start, end, options});
}

void GraphicsContext::drawImage(const Image& image, CGRect destination, CGRect source,
                                CompositingOperation operation, CGFloat opacity) {
  // An empty source stands for the whole image, so a 40 by 20 point image is recorded with the
  // source (0, 0, 40, 20).
  if (source.isEmpty()) source = CGRect({0, 0}, image.size());
  record(DrawingCommand::DrawImage{image, destination, source, operation, opacity});
}

GraphicsContext GraphicsContext::recordingDrawingOf(const Image& image) {
  GraphicsContext context(image.size(), image.isFlipped());
  if (image.hasDrawingHandler()) {
    // Handlers draw through `current()`, so the context must be installed before the call. The
    // scope closes before the return, so the thread's pointer does not outlive this local. An
    // image without a handler yields a context with no commands.
    const Current scope(context);
    context.handlerSucceeded_ = image.runDrawingHandler(CGRect({0, 0}, image.size()));
  }
  return context;
}

}  // namespace platform
