#pragma once
// Drawing: paths, and the graphics context that drawing goes to.
//
// A context keeps the graphics state (compositing operation, fill and stroke
// colours, clip) on a stack, and records every drawing call with the state it
// was made in, in order; nothing is rasterised. Drawing code reaches the
// context through `GraphicsContext::current()`, which is per thread: a
// `GraphicsContext::Current` scope makes a context current, and the
// drawing operations of paths and images go to it (and do nothing when no
// context is current).
//
//   GraphicsContext context({20, 20});
//   {
//     GraphicsContext::Current scope(context);
//     auto oval = BezierPath::withOvalInRect({2, 2, 16, 16});
//     oval.addClip();
//     context.setFillColor(Color::sRGB(1, 0, 0, 1));
//     context.fillRect({0, 0, 20, 20});
//   }
//   context.commands();  // one fill of the whole rectangle, clipped to the oval

#include <optional>
#include <variant>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {

/// A path made of whole shapes.
class BezierPath {
 public:
  struct Element {
    enum class Shape : std::uint8_t { rect, oval, roundedRect };
    Shape shape;
    CGRect rect;
    /// The corner radii of a rounded rectangle; 0 otherwise.
    CGFloat xRadius = 0;
    CGFloat yRadius = 0;

    friend bool operator==(const Element&, const Element&) = default;
  };

  BezierPath() = default;
  static BezierPath withRect(CGRect rect);
  static BezierPath withOvalInRect(CGRect rect);
  static BezierPath withRoundedRect(CGRect rect, CGFloat xRadius, CGFloat yRadius);

  void append(const BezierPath& path);
  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }

  /// The width of the stroked line, centred on the path. Default 1.
  CGFloat lineWidth() const { return lineWidth_; }
  void setLineWidth(CGFloat width) { lineWidth_ = width; }

  /// Fills, strokes, or clips to the path in the current context.
  void fill() const;
  void stroke() const;
  void addClip() const;

  friend bool operator==(const BezierPath&, const BezierPath&) = default;

 private:
  std::vector<Element> elements_;
  CGFloat lineWidth_ = 1;
};

/// Where a gradient also paints beyond its end points.
struct GradientDrawingOptions {
  bool drawsBeforeStartingLocation = false;
  bool drawsAfterEndingLocation = false;

  friend bool operator==(const GradientDrawingOptions&, const GradientDrawingOptions&) = default;
};

/// The graphics state a drawing call was made in.
struct GraphicsState {
  CompositingOperation compositingOperation = CompositingOperation::sourceOver;
  std::optional<Color> fillColor;
  std::optional<Color> strokeColor;
  /// Every clip added, in order; drawing shows only where all of them cover.
  std::vector<BezierPath> clip;
};

/// One recorded drawing call.
struct DrawingCommand {
  /// A rectangle filled with the fill colour and `operation`.
  struct FillRect {
    CGRect rect;
    CompositingOperation operation;
  };
  /// A path filled with the fill colour.
  struct FillPath {
    BezierPath path;
  };
  /// A path stroked with the stroke colour and the path's line width.
  struct StrokePath {
    BezierPath path;
  };
  /// A linear gradient between two points.
  struct LinearGradient {
    std::vector<Color> colors;
    CGPoint start;
    CGPoint end;
    GradientDrawingOptions options;
  };
  /// The part `source` of an image drawn into `destination`.
  struct DrawImage {
    Image image;
    CGRect destination;
    CGRect source;
    CompositingOperation operation;
    CGFloat opacity;
  };

  std::variant<FillRect, FillPath, StrokePath, LinearGradient, DrawImage> operation;
  GraphicsState state;
};

class GraphicsContext {
 public:
  /// A context for drawing into a rectangle of `size` points at the origin,
  /// with the origin at the top left when `flipped`.
  explicit GraphicsContext(CGSize size, bool flipped = false);

  /// The context current on this thread, or null.
  static GraphicsContext* current();

  /// Makes a context current on this thread for its lifetime, then restores
  /// the one current before.
  class Current {
   public:
    explicit Current(GraphicsContext& context);
    ~Current();
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

   private:
    GraphicsContext* previous_;
  };

  CGSize size() const { return size_; }
  bool isFlipped() const { return flipped_; }

  /// Pushes the graphics state; `restoreGraphicsState` pops it. A restore
  /// without a save leaves the state as it is.
  void saveGraphicsState();
  void restoreGraphicsState();
  const GraphicsState& state() const { return state_; }

  CompositingOperation compositingOperation() const { return state_.compositingOperation; }
  void setCompositingOperation(CompositingOperation operation) { state_.compositingOperation = operation; }
  void setFillColor(Color color) { state_.fillColor = std::move(color); }
  void setStrokeColor(Color color) { state_.strokeColor = std::move(color); }
  /// Narrows the clip to `path`.
  void clip(const BezierPath& path) { state_.clip.push_back(path); }

  /// Fills `rect` with the fill colour, with the current compositing
  /// operation or with `operation`.
  void fillRect(CGRect rect);
  void fillRect(CGRect rect, CompositingOperation operation);
  void fillPath(const BezierPath& path);
  void strokePath(const BezierPath& path);
  /// Paints the gradient through `colors` (evenly spaced) from `start` to `end`.
  void drawLinearGradient(std::vector<Color> colors, CGPoint start, CGPoint end, GradientDrawingOptions options);
  /// Draws the part `source` of `image` into `destination` (see `Image::draw`).
  void drawImage(const Image& image, CGRect destination, CGRect source, CompositingOperation operation,
                 CGFloat opacity);

  /// What was drawn, in order.
  const std::vector<DrawingCommand>& commands() const { return commands_; }

  /// Runs the drawing handler of `image` into a new context of the image's
  /// size and flipping, with the whole image as destination. The handler's
  /// answer is in `handlerSucceeded()`; an image without a handler records
  /// nothing and answers false.
  static GraphicsContext recordingDrawingOf(const Image& image);
  bool handlerSucceeded() const { return handlerSucceeded_; }

 private:
  template <typename Command>
  void record(Command command);

  CGSize size_;
  bool flipped_;
  GraphicsState state_;
  std::vector<GraphicsState> savedStates_;
  std::vector<DrawingCommand> commands_;
  bool handlerSucceeded_ = false;
};

}  // namespace platform
