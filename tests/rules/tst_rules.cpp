// The window's rules without Qt, over the same rows as the window's own
// tests. Built for Linux and, cross-compiled, run under Wine.
#include "RuleRows.h"
#include "Rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// gtest names take letters, digits and underscores only.
template <class Row> std::string nameOf(const testing::TestParamInfo<Row> &info)
{
    // The row name with each character that is not a letter or digit made '_', so "blanks at both
    // ends" becomes blanks_at_both_ends; row names must stay distinct after this, as gtest
    // requires unique names.
    std::string name(info.param.name);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Each suite below takes one table from RuleRows.h and runs its test once per row.
struct TrimRule : testing::TestWithParam<rows::Trim>
{
};
TEST_P(TrimRule, Trims)
{
    EXPECT_EQ(rules::trimmed(GetParam().text), GetParam().trimmed);
}
// The test name is the row's name through nameOf, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Rows, TrimRule, testing::ValuesIn(rows::trim), nameOf<rows::Trim>);

struct NumberAccepted : testing::TestWithParam<rows::Accepted>
{
};
TEST_P(NumberAccepted, Converts)
{
    EXPECT_EQ(rules::toInt32(GetParam().text), GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Rows, NumberAccepted, testing::ValuesIn(rows::accepted),
                         nameOf<rows::Accepted>);

struct NumberRefused : testing::TestWithParam<rows::Refused>
{
};
TEST_P(NumberRefused, IsNone)
{
    // Only the absence of a value is checked; no message is expected here.
    EXPECT_FALSE(rules::toInt32(GetParam().text).has_value());
}
INSTANTIATE_TEST_SUITE_P(Rows, NumberRefused, testing::ValuesIn(rows::refused),
                         nameOf<rows::Refused>);

// The text is quoted even when empty; this is the message that fullStop's first row ends with a
// full stop.
TEST(NotAnInteger, QuotesTheText)
{
    EXPECT_EQ(rules::notAnInteger(u"12a"), u"'12a' is not a valid integer value");
    EXPECT_EQ(rules::notAnInteger(u""), u"'' is not a valid integer value");
}

struct FullStopRule : testing::TestWithParam<rows::FullStop>
{
};
TEST_P(FullStopRule, EndsTheMessage)
{
    EXPECT_EQ(rules::withFullStop(GetParam().message), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(Rows, FullStopRule, testing::ValuesIn(rows::fullStop),
                         nameOf<rows::FullStop>);

struct FitRule : testing::TestWithParam<rows::Fit>
{
};
TEST_P(FitRule, PlacesTheFrame)
{
    // x and y are compared on their own, so a failure shows which coordinate is off.
    const rules::Point topLeft = rules::fitOnScreen(GetParam().frame, GetParam().available);
    EXPECT_EQ(topLeft.x, GetParam().topLeft.x);
    EXPECT_EQ(topLeft.y, GetParam().topLeft.y);
}
INSTANTIATE_TEST_SUITE_P(Rows, FitRule, testing::ValuesIn(rows::fit), nameOf<rows::Fit>);

} // namespace
