/*
 * Checks accepts_encoding against a table of Accept-Encoding headers, each paired with whether a
 * response may be sent as br.
 */
#include "desktop/accept_encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace reelkit::desktop {
namespace {

struct EncodingCase {
    const char* name;
    std::string header;
    bool accepts_br;
};

// Lets gtest print a failing case by its name rather than by its bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(AcceptEncoding, DecidesWhetherBrotliIsTaken) {
    EXPECT_EQ(accepts_encoding(GetParam().header, "br"), GetParam().accepts_br)
        << GetParam().header;
}

// Each case's name becomes the test name, so names must stay unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptEncoding,
    testing::Values(EncodingCase{"Empty", "", false}, EncodingCase{"OnlyBr", "br", true},
                    EncodingCase{"BrowserList", "gzip, deflate, br, zstd", true},
                    EncodingCase{"OtherCodingsOnly", "gzip, deflate", false},
                    EncodingCase{"UpperCase", "GZIP, BR", true},
                    EncodingCase{"Spaces", "  gzip ,\tbr  ", true},
                    EncodingCase{"Weighted", "br;q=0.5, gzip;q=1.0", true},
                    EncodingCase{"ZeroWeight", "gzip, br;q=0", false},
                    EncodingCase{"ZeroWeightWithDecimals", "br; q=0.000", false},
                    EncodingCase{"UpperCaseQ", "br;Q=0", false},
                    EncodingCase{"SmallButNotZero", "br;q=0.001", true},
                    EncodingCase{"NameInsideAnother", "brotli, xbr", false},
                    EncodingCase{"Wildcard", "gzip, *", true},
                    EncodingCase{"WildcardRefused", "*;q=0", false},
                    EncodingCase{"NamedBeatsWildcard", "br;q=0, *", false},
                    EncodingCase{"NamedAcceptedWildcardRefused", "br, *;q=0", true},
                    EncodingCase{"EmptyElements", ",, br ,", true},
                    EncodingCase{"IdentityOnly", "identity", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelkit::desktop
