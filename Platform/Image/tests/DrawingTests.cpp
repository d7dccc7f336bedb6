/*
 * Checks that drawing calls are recorded as commands, each holding the graphics state at the
 * moment of its call. Handlers and paths draw into whichever context is current, so a recording or
 * a `GraphicsContext::Current` scope has to be active while they run. The tests draw first and
 * then inspect the command list in call order, through the variant that tells the kinds of command
 * apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "Platform/Image/GraphicsContext.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// A missing colour becomes an empty list, so a comparison fails plainly instead of reading an
// empty optional.
std::vector<CGFloat> componentsOf(const std::optional<Color>& color) {
  return color ? color->components() : std::vector<CGFloat>{};
}

/// A circle the way the toolkit draws one: clip to an oval inside the
/// padding, fill everything with the current operation, stroke the border.
Image circle(CGFloat radius, NSEdgeInsets padding, CGFloat borderWidth) {
  // The handler captures by value because it runs after `circle` has returned.
  return Image::withSize({2 * radius, 2 * radius}, false, [=](CGRect r) {
    auto* context = GraphicsContext::current();
    auto oval = BezierPath::withOvalInRect({r.origin.x + padding.left, r.origin.y + padding.bottom,
                                            r.size.width - padding.left - padding.right,
                                            r.size.height - padding.top - padding.bottom});
    // The clip stays in force for both the fill and the stroke below.
    oval.addClip();
    context->setFillColor(Color::sRGB(1, 0, 0, 1));
    context->fillRect(r);
    if (borderWidth > 0) {
      context->setStrokeColor(Color::sRGB(0, 0, 1, 1));
      // A stroke is centred on its path and the clip hides the outer half, so the width is
      // doubled: a border of 1.5 is stroked 3 wide and shows 1.5.
      oval.setLineWidth(borderWidth * 2);
      oval.stroke();
    }
    return true;
  });
}

TEST(DrawingTest, TheDrawingHandlerIsRecordedWithTheStateOfEachCall) {
  const auto image = circle(10, {2, 2, 2, 2}, 1.5);
  EXPECT_TRUE(image.hasDrawingHandler());
  EXPECT_EQ(image.size(), (CGSize{20, 20}));
  // A handler alone gives no bitmap.
  EXPECT_EQ(image.cgImage(), nullptr);

  const auto context = GraphicsContext::recordingDrawingOf(image);
  EXPECT_TRUE(context.handlerSucceeded());
  EXPECT_EQ(context.size(), (CGSize{20, 20}));
  EXPECT_FALSE(context.isFlipped());
  // The fill and the stroke are the two commands; clipping and setting colours show up only in
  // their recorded state.
  ASSERT_EQ(context.commands().size(), 2u);

  // Radius 10 gives a 20 by 20 rectangle, and a padding of 2 on each side leaves 16 by 16 at (2,
  // 2).
  const auto oval = BezierPath::withOvalInRect({2, 2, 16, 16});
  const auto& fill = context.commands()[0];
  const auto* fillRect = std::get_if<DrawingCommand::FillRect>(&fill.operation);
  ASSERT_NE(fillRect, nullptr);
  EXPECT_EQ(fillRect->rect, (CGRect{0, 0, 20, 20}));
  EXPECT_EQ(fillRect->operation, CompositingOperation::sourceOver);
  EXPECT_EQ(componentsOf(fill.state.fillColor), (std::vector<CGFloat>{1, 0, 0, 1}));
  EXPECT_EQ(fill.state.clip, std::vector<BezierPath>{oval});

  const auto& stroke = context.commands()[1];
  const auto* strokePath = std::get_if<DrawingCommand::StrokePath>(&stroke.operation);
  ASSERT_NE(strokePath, nullptr);
  // The elements are compared rather than the whole paths, since the stroked path has had its line
  // width changed.
  EXPECT_EQ(strokePath->path.elements(), oval.elements());
  EXPECT_EQ(strokePath->path.lineWidth(), 3);
  EXPECT_EQ(componentsOf(stroke.state.strokeColor), (std::vector<CGFloat>{0, 0, 1, 1}));

  // Without a border nothing is stroked; outside a recording nothing is drawn.
  EXPECT_EQ(GraphicsContext::recordingDrawingOf(circle(10, {}, 0)).commands().size(), 1u);
  // The recordings above must not leave their context current.
  EXPECT_EQ(GraphicsContext::current(), nullptr);

  // Run directly, the handler draws into whichever context is current.
  GraphicsContext direct({40, 40});
  {
    // Makes `direct` current until the end of the block.
    const GraphicsContext::Current scope(direct);
    EXPECT_TRUE(image.runDrawingHandler({0, 0, 40, 40}));
  }
  ASSERT_EQ(direct.commands().size(), 2u);
  // The handler fills the rectangle it was passed, 40 by 40, not one of the image's own size of 20
  // by 20.
  EXPECT_EQ(std::get<DrawingCommand::FillRect>(direct.commands()[0].operation).rect, (CGRect{0, 0, 40, 40}));
}

TEST(DrawingTest, ImagesDrawnIntoAHandlerAreRecorded) {
  // A logo tinted by a gradient that stays only where the logo is opaque.
  const Image logo(std::make_shared<const CGImage>(1, 1, std::vector<std::uint8_t>{0, 0, 0, 255}), {18, 18});
  // The logo is captured by copy, so the handler owns what it draws.
  const auto tinted = Image::withSize(logo.size(), false, [logo](CGRect r) {
    GraphicsContext::current()->drawLinearGradient({Color::sRGB(1, 0, 0, 1), Color::sRGB(1, 1, 0, 1)},
                                                   {0, r.maxY()}, {r.maxX(), 0}, {});
    logo.draw(r, r, CompositingOperation::destinationIn, 1);
    logo.draw(r, {}, CompositingOperation::copy, 0.5);
    return true;
  });
  const auto context = GraphicsContext::recordingDrawingOf(tinted);
  ASSERT_EQ(context.commands().size(), 3u);
  const auto* gradient = std::get_if<DrawingCommand::LinearGradient>(&context.commands()[0].operation);
  ASSERT_NE(gradient, nullptr);
  ASSERT_EQ(gradient->colors.size(), 2u);
  EXPECT_EQ(gradient->colors[1].components(), (std::vector<CGFloat>{1, 1, 0, 1}));
  // With a rectangle of 18 by 18 at the origin, the start (0, maxY) is (0, 18) and the end (maxX,
  // 0) is (18, 0).
  EXPECT_EQ(gradient->start, (CGPoint{0, 18}));
  EXPECT_EQ(gradient->end, (CGPoint{18, 0}));
  EXPECT_EQ(gradient->options, GradientDrawingOptions{});

  const auto* draw = std::get_if<DrawingCommand::DrawImage>(&context.commands()[1].operation);
  ASSERT_NE(draw, nullptr);
  // This compares pointers: the recorded image must share the logo's bitmap, not hold an equal
  // one.
  EXPECT_EQ(draw->image.cgImage(), logo.cgImage());
  EXPECT_EQ(draw->destination, (CGRect{0, 0, 18, 18}));
  EXPECT_EQ(draw->operation, CompositingOperation::destinationIn);
  EXPECT_EQ(draw->opacity, 1);
  const auto* whole = std::get_if<DrawingCommand::DrawImage>(&context.commands()[2].operation);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->source, (CGRect{0, 0, 18, 18})) << "an empty source is the whole image";

  // A handler that reports failure, and an image without a handler.
  const auto failing = Image::withSize({4, 4}, true, [](CGRect) { return false; });
  // The context is returned even when the handler fails, and still takes the image's flipped flag.
  const auto failed = GraphicsContext::recordingDrawingOf(failing);
  EXPECT_FALSE(failed.handlerSucceeded());
  EXPECT_TRUE(failed.isFlipped());
  // An image with a bitmap but no handler has nothing to run, which counts as not succeeded.
  EXPECT_FALSE(GraphicsContext::recordingDrawingOf(logo).handlerSucceeded());
  EXPECT_FALSE(logo.runDrawingHandler({0, 0, 1, 1}));
}

TEST(DrawingTest, GraphicsStateIsSavedAndRestoredAndContextsNest) {
  GraphicsContext outer({10, 10});
  GraphicsContext inner({5, 5});
  {
    const GraphicsContext::Current outerScope(outer);
    // The operation and the clip set next belong to the state that the first restore discards.
    outer.saveGraphicsState();
    outer.setCompositingOperation(CompositingOperation::copy);
    BezierPath::withRect({0, 0, 5, 5}).addClip();
    {
      // While this scope lasts, the fill goes to `inner`. Its clip is expected to be empty, so
      // nothing carries over from `outer`.
      const GraphicsContext::Current innerScope(inner);
      BezierPath::withRoundedRect({0, 0, 5, 5}, 1, 1).fill();
    }
    // Ending the inner scope must bring back the enclosing context, not clear it.
    EXPECT_EQ(GraphicsContext::current(), &outer);
    outer.fillRect({0, 0, 1, 1});
    outer.restoreGraphicsState();
    outer.restoreGraphicsState();  // one restore too many changes nothing
    outer.fillRect({0, 0, 2, 2});
    // Here the operation is passed with the call; the two fills before it take theirs from the
    // state.
    outer.fillRect({0, 0, 3, 3}, CompositingOperation::clear);
  }
  EXPECT_EQ(GraphicsContext::current(), nullptr);
  BezierPath::withRect({0, 0, 1, 1}).fill();  // no context: nothing happens

  ASSERT_EQ(inner.commands().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DrawingCommand::FillPath>(inner.commands()[0].operation));
  EXPECT_TRUE(inner.commands()[0].state.clip.empty());

  ASSERT_EQ(outer.commands().size(), 3u);
  // `std::get` throws when a command is not a rectangle fill, so this checks the kind as well. The
  // count asserted above keeps the index in range.
  const auto operationOf = [&](std::size_t i) {
    return std::get<DrawingCommand::FillRect>(outer.commands()[i].operation).operation;
  };
  // The first fill keeps the copy operation and the one clip path although the state was restored
  // afterwards. The second, made after the restore, shows the defaults again.
  EXPECT_EQ(operationOf(0), CompositingOperation::copy);
  EXPECT_EQ(outer.commands()[0].state.clip.size(), 1u);
  EXPECT_EQ(operationOf(1), CompositingOperation::sourceOver);
  EXPECT_TRUE(outer.commands()[1].state.clip.empty());
  EXPECT_EQ(operationOf(2), CompositingOperation::clear);
}

}  // namespace
}  // namespace platform
