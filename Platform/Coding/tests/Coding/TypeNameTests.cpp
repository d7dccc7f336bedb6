/*
 * Pins the text that typeName and qualifiedTypeName give for a type. The empty types below serve
 * as template arguments and no object of them is made. In the tested cases typeName drops
 * namespaces and enclosing types, qualifiedTypeName joins them with dots, and both treat generic
 * arguments the same way as the outer type.
 */
#include "Platform/Coding/TypeName.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {
struct AnyTask {};
template <class T>
struct Single {};
struct Outer {
  template <class U>
  struct Inner {};
};
template <int N>
struct Fixed {};
namespace Log {
struct MessageEvent {};
}  // namespace Log
}  // namespace pelmora

// An anonymous namespace on purpose: its name must not show in type names.
// Shared by the test files of the unit, so the type's name is distinct.
namespace {  // anonymous on purpose
struct TypeNameTestHidden {};
}  // namespace

namespace TOVEL_UNITY_ID {

using platform::qualifiedTypeName;
using platform::typeName;

TEST(TypeNameTest, PrintsBareNamesWithGenericArguments) {
  EXPECT_EQ(typeName<pelmora::Single<pelmora::AnyTask>>(), "Single<AnyTask>");
  EXPECT_EQ(typeName<pelmora::Log::MessageEvent>(), "MessageEvent");
  // Scopes are dropped at every level: Outer in front of Inner, and pelmora inside the brackets.
  EXPECT_EQ(typeName<pelmora::Outer::Inner<pelmora::Single<pelmora::AnyTask>>>(), "Inner<Single<AnyTask>>");
  EXPECT_EQ(typeName<pelmora::Single<std::string>>(), "Single<String>");
  EXPECT_EQ(typeName<pelmora::Fixed<3>>(), "Fixed<3>");
  EXPECT_EQ(typeName<TypeNameTestHidden>(), "TypeNameTestHidden");
  // A type local to a function prints without the function or test class around it.
  struct Local {};
  EXPECT_EQ(typeName<Local>(), "Local");
  EXPECT_EQ(typeName<const pelmora::AnyTask>(), "AnyTask");
}

TEST(TypeNameTest, PrimitivesAndStandardTypesUseTheSystemVocabulary) {
  EXPECT_EQ(typeName<bool>(), "Bool");
  EXPECT_EQ(typeName<std::int8_t>(), "Int8");
  EXPECT_EQ(typeName<std::int32_t>(), "Int32");
  // The 64-bit integers lose their width in the name, while int32_t keeps it, so a plain int
  // prints as Int32.
  EXPECT_EQ(typeName<std::int64_t>(), "Int");
  EXPECT_EQ(typeName<std::uint16_t>(), "UInt16");
  EXPECT_EQ(typeName<std::uint64_t>(), "UInt");
  EXPECT_EQ(typeName<double>(), "Double");
  EXPECT_EQ(typeName<std::string>(), "String");
  EXPECT_EQ(typeName<std::vector<std::optional<int>>>(), "Array<Optional<Int32>>");
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // between the template arguments.
  EXPECT_EQ((typeName<std::map<std::string, pelmora::AnyTask>>()), "Dictionary<String, AnyTask>");
}

TEST(TypeNameTest, QualifiedNamesJoinNamespacesAndEnclosingTypesWithDots) {
  EXPECT_EQ(qualifiedTypeName<pelmora::Log::MessageEvent>(), "pelmora.Log.MessageEvent");
  EXPECT_EQ(qualifiedTypeName<pelmora::Single<pelmora::AnyTask>>(), "pelmora.Single<pelmora.AnyTask>");
  EXPECT_EQ(qualifiedTypeName<pelmora::Outer::Inner<int>>(), "pelmora.Outer.Inner<Int32>");
  // The anonymous namespace leaves no component behind, not even a leading dot.
  EXPECT_EQ(qualifiedTypeName<TypeNameTestHidden>(), "TypeNameTestHidden");
  // The container takes its bare system name, but its argument is still qualified.
  EXPECT_EQ(qualifiedTypeName<std::vector<pelmora::AnyTask>>(), "Array<pelmora.AnyTask>");
  EXPECT_EQ(qualifiedTypeName<std::int64_t>(), "Int");
}

}  // namespace
