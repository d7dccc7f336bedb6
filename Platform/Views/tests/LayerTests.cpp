/*
 * Checks layer geometry, the sublayer tree, implicit animations, backing layers of views, and
 * drawing a view tree into a bitmap. Changing a layer's property starts an action under a key
 * unless the current transaction has actions turned off, and the tests read those keys to see what
 * happened. Transaction state is shared through static functions, so tests that depend on it use a
 * fixture that flushes afterwards. Changes made through a view reach its layer without any
 * actions. The last test compares single pixels to check orientation and hiding.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/Layer.hpp"
#include "Platform/Views/ShapeLayer.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/VisualEffectView.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Keys = std::vector<std::string>;

TEST(Layers, FrameFollowsPositionAnchorPointAndTransform) {
  auto layer = std::make_shared<Layer>();
  // The frame is not kept on its own but worked out from the bounds, position, anchor point and
  // transform. Setting it places the position at the anchor: 10 + 0.5 * 100 = 60 and 20 + 0.5 * 50
  // = 45.
  layer->setFrame(CGRect(10, 20, 100, 50));
  EXPECT_EQ(layer->bounds(), CGRect(0, 0, 100, 50));
  EXPECT_EQ(layer->position(), (CGPoint{60, 45}));
  EXPECT_EQ(layer->anchorPoint(), (CGPoint{0.5, 0.5}));

  layer->setAnchorPoint({0, 0});  // the position stays, so the frame moves
  EXPECT_EQ(layer->frame(), CGRect(60, 45, 100, 50));
  layer->setAnchorPoint({0.5, 0.5});
  layer->setAffineTransform(CGAffineTransform::makeScale(2, 2));  // scaled about the anchor point
  // The doubled size is 200 by 100 around the unmoved position (60, 45), so the origin is 60 - 100
  // = -40 and 45 - 50 = -5.
  EXPECT_EQ(layer->frame(), CGRect(-40, -5, 200, 100));
  // A new transform replaces the old one instead of adding to it: the size returns to 100 by 50,
  // and the origin (10, 20) moves to (15, 15).
  layer->setAffineTransform(CGAffineTransform::makeTranslation(5, -5));
  EXPECT_EQ(layer->frame(), CGRect(15, 15, 100, 50));
  // The receiver applies first: (1, 1) is scaled to (2, 3) and then moved to (3, 4). The other
  // order would give (4, 6).
  EXPECT_EQ(CGAffineTransform::makeScale(2, 3).concatenating(CGAffineTransform::makeTranslation(1, 1)).apply(CGPoint{1, 1}),
            (CGPoint{3, 4}));

  EXPECT_FALSE(layer->backgroundColor());
  ASSERT_TRUE(layer->borderColor());  // opaque black at first
  EXPECT_EQ(layer->borderColor()->components(), (std::vector<CGFloat>{0, 0, 0, 1}));
  layer->setBackgroundColor(Color::sRGB(1, 0, 0, 1));
  layer->setBorderColor(std::nullopt);
  layer->setBorderWidth(2);
  layer->setCornerRadius(8);
  layer->setOpacity(0.5f);
  layer->setMasksToBounds(true);
  EXPECT_EQ(layer->backgroundColor()->components(), (std::vector<CGFloat>{1, 0, 0, 1}));
  EXPECT_FALSE(layer->borderColor());
  EXPECT_EQ(layer->borderWidth(), 2);
  EXPECT_EQ(layer->cornerRadius(), 8);
  EXPECT_EQ(layer->opacity(), 0.5f);
  EXPECT_TRUE(layer->masksToBounds());
}

TEST(Layers, SublayersAreOrderedNamedAndFreeOfCycles) {
  auto root = std::make_shared<Layer>();
  auto back = std::make_shared<Layer>();
  auto middle = std::make_shared<GradientLayer>();
  auto front = std::make_shared<Layer>();
  back->setName("back");
  front->setName("front");
  root->addSublayer(back);
  root->addSublayer(front);
  // The list runs from back to front, so "above" means the place right after the sibling.
  root->insertSublayerAbove(middle, back);
  EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{back, middle, front}));
  // Inserting a layer that is already in the list moves it, so the count stays at three.
  root->insertSublayerBelow(front, back);
  EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{front, back, middle}));
  // An index past the end means the end.
  root->insertSublayer(front, 99);
  EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{back, middle, front}));
  EXPECT_EQ(front->superlayer(), root);
  EXPECT_EQ(root->sublayers().front()->name(), "back");

  // Two ways to close a loop: a layer added to itself, and an ancestor added to its own
  // descendant.
  for (const auto& [parent, child] : {std::pair{back, back}, std::pair{back, root}}) {
    try {
      parent->addSublayer(child);
      ADD_FAILURE() << "no error";
    } catch (const ViewError& error) {
      EXPECT_EQ(error.kind(), ViewError::Kind::hierarchyCycle);
    }
  }
  // The reference layer is not a sublayer of the root, so there is no place to insert at. The call
  // throws and leaves the list as it was.
  EXPECT_THROW(root->insertSublayerAbove(std::make_shared<Layer>(), std::make_shared<Layer>()), ViewError);
  EXPECT_EQ(root->sublayers().size(), 3u);

  front->removeFromSuperlayer();
  EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{back, middle}));
  EXPECT_EQ(front->superlayer(), nullptr);

  // Sublayers follow their superlayer's size by their masks.
  middle->setFrame(CGRect(0, 0, 10, 10));
  middle->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
  root->setBounds(CGRect(0, 0, 100, 40));
  // The root grows by 100 by 40 from an empty size, and with both sizes flexible middle takes all
  // of that growth: 10 + 100 and 10 + 40.
  EXPECT_EQ(middle->frame(), CGRect(0, 0, 110, 50));
}

TEST(Layers, GradientsAndDisplay) {
  GradientLayer gradient;
  EXPECT_EQ(gradient.startPoint(), (CGPoint{0.5, 0}));
  EXPECT_EQ(gradient.endPoint(), (CGPoint{0.5, 1}));
  EXPECT_TRUE(gradient.colors().empty());
  // No locations at all is a state of its own, different from an empty list.
  EXPECT_FALSE(gradient.locations());
  gradient.setColors({Color::sRGB(1, 0, 0, 1), Color::sRGB(0, 0, 1, 1)});
  gradient.setLocations(std::vector<CGFloat>{0, 1});
  gradient.setStartPoint({0, 0.5});
  gradient.setEndPoint({1, 0.5});
  EXPECT_EQ(gradient.colors().size(), 2u);
  EXPECT_EQ(*gradient.locations(), (std::vector<CGFloat>{0, 1}));
  EXPECT_EQ(gradient.endPoint(), (CGPoint{1, 0.5}));

  // Setting colors, locations and points does not mark the layer for display; that takes an
  // explicit call, and displaying clears the mark again.
  EXPECT_FALSE(gradient.needsDisplay());
  gradient.setNeedsDisplay();
  EXPECT_TRUE(gradient.needsDisplay());
  gradient.displayIfNeeded();
  EXPECT_FALSE(gradient.needsDisplay());
}

class TransactionTest : public ::testing::Test {
 protected:
  // Ends the implicit transaction a test may have left open, so that its settings do not carry
  // over into the next test.
  ~TransactionTest() override { Transaction::flush(); }
};

TEST_F(TransactionTest, ChangesStartImplicitActionsUnlessTheTransactionTurnsThemOff) {
  auto layer = std::make_shared<GradientLayer>();
  layer->setOpacity(0.5f);
  layer->setFrame(CGRect(0, 0, 10, 10));
  layer->setColors({});
  // Keys appear in the order of the changes. Setting the frame shows up as bounds and position,
  // since the frame is derived from them. Setting the colors counts as a change even though they
  // were empty before.
  EXPECT_EQ(layer->animationKeys(), (Keys{"opacity", "bounds", "position", "colors"}));
  layer->removeAllAnimations();

  Transaction::begin();
  Transaction::setDisableActions(true);
  layer->setOpacity(1);
  layer->setCornerRadius(4);
  Transaction::begin();  // a nested transaction inherits the setting
  EXPECT_TRUE(Transaction::disableActions());
  layer->setBackgroundColor(Color::sRGB(0, 1, 0, 1));
  // Turns actions back on for the inner transaction alone. The border width set inside it is the
  // one change that animates; after the inner commit the outer setting holds again, so hiding the
  // layer adds no key.
  Transaction::setDisableActions(false);
  layer->setBorderWidth(1);
  Transaction::commit();
  layer->setHidden(true);
  Transaction::commit();
  EXPECT_EQ(layer->animationKeys(), (Keys{"borderWidth"}));
  EXPECT_EQ(layer->cornerRadius(), 4);  // values apply either way
  EXPECT_TRUE(layer->isHidden());
  EXPECT_FALSE(Transaction::disableActions());

  // Outside a transaction the implicit one holds the setting until it is flushed.
  layer->removeAllAnimations();
  Transaction::setDisableActions(true);
  layer->setOpacity(0);
  // The flush ends the implicit transaction along with its setting, so the opacity change before
  // it leaves no key and the one after it does.
  Transaction::flush();
  layer->setOpacity(1);
  EXPECT_EQ(layer->animationKeys(), (Keys{"opacity"}));

  try {
    // Both calls to begin above have been matched by now, so one more commit has nothing to close
    // and must throw.
    Transaction::commit();
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::unbalancedTransaction);
  }
}

TEST_F(TransactionTest, ShapeLayersKeepTheirPathAndStrokeAndAnimateThem) {
  auto shape = std::make_shared<ShapeLayer>();
  EXPECT_FALSE(shape->path());
  // A new shape is filled but not stroked: it has a fill color and a line width of 1, but no
  // stroke color.
  EXPECT_FALSE(shape->strokeColor());
  ASSERT_TRUE(shape->fillColor());
  EXPECT_EQ(shape->lineWidth(), 1);
  EXPECT_FALSE(shape->lineDashPattern());

  GraphicsPath path;
  path.addLineTo({5, 0});  // without a current point: starts the subpath
  path.addLineTo({5, 10});
  path.moveTo({0, 0});
  path.addLineTo({1, 1});
  using K = GraphicsPath::Element::Kind;
  // The first line had no starting point, so it is stored as a move to (5, 0). The later move
  // opens a second subpath without closing the first.
  EXPECT_EQ(path.elements(), (std::vector<GraphicsPath::Element>{
                                 {K::moveTo, {5, 0}}, {K::lineTo, {5, 10}}, {K::moveTo, {0, 0}}, {K::lineTo, {1, 1}}}));

  shape->setPath(path);
  shape->setStrokeColor(Color::sRGB(0, 0, 1, 1));
  shape->setLineWidth(2);
  shape->setLineJoin(LineJoin::round);
  shape->setLineDashPattern(std::vector<CGFloat>{8, 12});
  EXPECT_EQ(*shape->path(), path);
  EXPECT_EQ(shape->lineJoin(), LineJoin::round);
  EXPECT_EQ(*shape->lineDashPattern(), (std::vector<CGFloat>{8, 12}));
  // The line join and the dash pattern are stored but start no action, so they are missing from
  // the keys.
  EXPECT_EQ(shape->animationKeys(), (Keys{"path", "strokeColor", "lineWidth"}));
}

TEST_F(TransactionTest, AViewsBackingLayerFollowsTheViewWithoutActions) {
  auto view = std::make_shared<View>(CGRect(10, 10, 40, 20));
  EXPECT_EQ(view->layer(), nullptr);
  // The layer exists from this call on and starts with the view's present frame.
  view->setWantsLayer(true);
  std::shared_ptr<Layer> layer = view->layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->backsView());
  EXPECT_EQ(layer->frame(), CGRect(10, 10, 40, 20));
  // The view passes its frame, alpha and hidden state on to the layer. The same changes made on a
  // plain layer would leave animation keys; here the list must stay empty, or views would lag
  // behind their own geometry.
  view->setFrame(CGRect(0, 5, 80, 30));
  view->setAlphaValue(0.25);
  view->setHidden(true);
  EXPECT_EQ(layer->frame(), CGRect(0, 5, 80, 30));
  // The view's alpha and the layer's opacity may differ in precision; 0.25 is exact in binary, so
  // comparing for equality holds.
  EXPECT_EQ(layer->opacity(), 0.25f);
  EXPECT_TRUE(layer->isHidden());
  EXPECT_TRUE(layer->animationKeys().empty());
  view->setWantsLayer(false);
  view->setWantsLayer(true);
  EXPECT_EQ(view->layer(), layer);  // made once
}

TEST_F(TransactionTest, VisualEffectViewsKeepTheirSettingsAndABackdropLayer) {
  auto effect = std::make_shared<VisualEffectView>(CGRect(0, 0, 100, 60));
  EXPECT_EQ(effect->material(), VisualEffectView::Material::appearanceBased);
  EXPECT_EQ(effect->blendingMode(), VisualEffectView::BlendingMode::behindWindow);
  EXPECT_EQ(effect->state(), VisualEffectView::State::followsWindowActiveState);
  EXPECT_FALSE(effect->isEmphasized());
  EXPECT_FALSE(effect->maskImage());
  // The view asks for a layer by itself, and the backdrop is already its single sublayer before
  // any setting is changed.
  ASSERT_TRUE(effect->wantsLayer());
  ASSERT_EQ(effect->layer()->sublayers().size(), 1u);
  std::shared_ptr<Layer> backdrop = effect->layer()->sublayers().front();
  EXPECT_EQ(backdrop->name(), "backdrop");

  effect->setFrameSize(CGSize{200, 80});  // the backdrop covers the view, without actions
  EXPECT_EQ(backdrop->frame(), CGRect(0, 0, 200, 80));
  EXPECT_TRUE(backdrop->animationKeys().empty());

  effect->setMaterial(VisualEffectView::Material::hudWindow);
  effect->setBlendingMode(VisualEffectView::BlendingMode::withinWindow);
  effect->setState(VisualEffectView::State::active);
  effect->setEmphasized(true);
  // One white pixel, given as four bytes, stands for an image of 24 by 24 points. The size read
  // back below is the one in points, not the pixel count.
  auto pixel = std::make_shared<const CGImage>(1, 1, std::vector<std::uint8_t>{255, 255, 255, 255});
  effect->setMaskImage(Image(pixel, CGSize{24, 24}));
  EXPECT_EQ(effect->material(), VisualEffectView::Material::hudWindow);
  EXPECT_EQ(effect->blendingMode(), VisualEffectView::BlendingMode::withinWindow);
  EXPECT_EQ(effect->state(), VisualEffectView::State::active);
  EXPECT_TRUE(effect->isEmphasized());
  EXPECT_EQ(effect->maskImage()->size(), (CGSize{24, 24}));
  EXPECT_TRUE(effect->needsDisplay());
  effect->setMaskImage(std::nullopt);
  EXPECT_FALSE(effect->maskImage());
}

TEST(Layers, CachingTheDisplayDrawsTheLayerBackgroundsOfTheVisibleTree) {
  // A flipped view drawn from its own top left, an unflipped one from its
  // bottom left; hidden views are left out.
  class FlippedView : public View {
   public:
    using View::View;
    bool isFlipped() const override { return true; }
  };
  // Both runs use the same tree and differ in the root's orientation alone, so the red row at y 0
  // must come out at the top when flipped and at the bottom when not.
  for (bool flipped : {false, true}) {
    std::shared_ptr<View> root = flipped ? std::make_shared<FlippedView>(CGRect(0, 0, 2, 2))
                                         : std::make_shared<View>(CGRect(0, 0, 2, 2));
    auto red = std::make_shared<View>(CGRect(0, 0, 2, 1));  // the row at y 0
    red->setWantsLayer(true);
    red->layer()->setBackgroundColor(Color::sRGB(1, 0, 0, 1));
    // It covers the whole root and is added last, so if hidden views were drawn, green would
    // replace both expected results.
    auto hidden = std::make_shared<View>(CGRect(0, 0, 2, 2));
    hidden->setWantsLayer(true);
    hidden->layer()->setBackgroundColor(Color::sRGB(0, 1, 0, 1));
    hidden->setHidden(true);
    root->addSubview(red);
    root->addSubview(hidden);

    auto rep = root->bitmapImageRepForCachingDisplayInRect(root->bounds());
    ASSERT_TRUE(rep);
    root->cacheDisplayInRect(root->bounds(), *rep);
    // One pixel per point makes a row 2 * 4 = 8 bytes long. The first four bytes are therefore a
    // pixel of the top row, and bytes 8 to 11 are the one below it.
    ASSERT_EQ(rep->pixelsWide(), 2u);
    const auto& rgba = rep->cgImage()->rgba();
    const std::vector<std::uint8_t> top(rgba.begin(), rgba.begin() + 4);
    const std::vector<std::uint8_t> bottom(rgba.begin() + 8, rgba.begin() + 12);
    const std::vector<std::uint8_t> redPixel{255, 0, 0, 255};
    const std::vector<std::uint8_t> clear{0, 0, 0, 0};
    EXPECT_EQ(top, flipped ? redPixel : clear);
    EXPECT_EQ(bottom, flipped ? clear : redPixel);
  }
  View view(CGRect(0, 0, 10, 10));
  // No bitmap is made for a rectangle without area, nor for one as wide as 1e9 points, so callers
  // have to check the result before drawing into it.
  EXPECT_FALSE(view.bitmapImageRepForCachingDisplayInRect(CGRect(0, 0, 0, 10)));
  EXPECT_FALSE(view.bitmapImageRepForCachingDisplayInRect(CGRect(0, 0, 1e9, 10)));
}

}  // namespace
}  // namespace platform
