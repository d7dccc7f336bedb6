/*
 * Checks that values attached to an object are found by object and key, and are released when
 * replaced, removed or left behind by their object.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Platform/Runtime/AssociatedObjects.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Only the addresses of these serve as keys; their equal values do not matter.
const char firstKey = 0;
const char secondKey = 0;

TEST(AssociatedObjectsTest, ValuesLiveWithTheirObjectAndNeverKeepItAlive) {
  auto object = std::make_shared<int>(1);
  auto value = std::make_shared<int>(10);
  std::weak_ptr<int> weakValue = value;
  setAssociatedObject(object, &firstKey, value);
  setAssociatedObject(object, &secondKey, std::make_shared<int>(20));
  // From here the table holds the only strong reference, so `weakValue` shows when it lets go.
  value.reset();
  EXPECT_EQ(*associatedObject<int>(object, &firstKey), 10);
  EXPECT_EQ(*associatedObject<int>(object, &secondKey), 20);
  // Another object with an equal value has no associations: identity counts.
  EXPECT_EQ(associatedObject<int>(std::make_shared<int>(1), &firstKey), nullptr);

  // Replaced and removed values are let go.
  setAssociatedObject(object, &firstKey, std::make_shared<int>(11));
  EXPECT_TRUE(weakValue.expired());
  setAssociatedObject(object, &secondKey, nullptr);
  EXPECT_EQ(associatedObject<int>(object, &secondKey), nullptr);

  // The object's end lets its values go; nothing is attached to null.
  std::weak_ptr<int> weakObject = object;
  auto last = associatedObject<int>(object, &firstKey);
  std::weak_ptr<int> weakLast = last;
  // Released first, or this reference would keep the value alive.
  last.reset();
  object.reset();
  EXPECT_TRUE(weakObject.expired());
  setAssociatedObject(std::make_shared<int>(2), &firstKey, nullptr);  // the table notices
  EXPECT_TRUE(weakLast.expired());
  setAssociatedObject(nullptr, &firstKey, std::make_shared<int>(3));
  EXPECT_EQ(associatedObjectValue(nullptr, &firstKey), nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
