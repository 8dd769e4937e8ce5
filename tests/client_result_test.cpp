/*
 * Checks that Result acts like a pointer to its value: * and -> keep the constness of the Result
 * they are used on, and * on a moved Result hands the value out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "client/result.h"

namespace skirmish {

TEST(Result, DereferencesToTheValueWithItsConstness) {
    Result<std::string> r = Result<std::string>::success("abc");
    *r += "d";
    r->append("e");
    EXPECT_EQ(r.value(), "abcde");

    const Result<std::string>& view = r;
    static_assert(std::is_same_v<decltype(*view), const std::string&>);
    static_assert(std::is_same_v<decltype(view.operator->()), const std::string*>);
    EXPECT_EQ(*view, "abcde");
    EXPECT_EQ(view->size(), 5u);
}

TEST(Result, MovesAMoveOnlyValueOut) {
    Result<std::unique_ptr<int>> r = Result<std::unique_ptr<int>>::success(std::make_unique<int>(7));
    // unique_ptr cannot be copied, so this compiles only if * on an rvalue yields something to
    // move from.
    const std::unique_ptr<int> taken = *std::move(r);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);
}

}  // namespace skirmish
