/*
 * Tests that DecimalText::shortest writes each double in a fixed table as one exact string, and
 * that strtod reads that string back to the very same double, sign of zero included. A single
 * table drives a single test.
 */
#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Each row pairs a double, written as a hex float so its bits are exact, with the only text
// accepted for it.
struct DecimalCase {
    double number;
    const char* text;
};

// Expected texts are Python's repr() of the same doubles (python3 -c 'print(repr(x))'),
// the layout the application reads back: fixed notation from 1e-4 up to 1e16, exponent
// form with at least two exponent digits outside it.
const DecimalCase cases[] = {
    {0x0.0p+0, "0.0"},
    {-0x0.0p+0, "-0.0"},
    {0x1.0000000000000p+0, "1.0"},
    {0x1.0000000000000p-1, "0.5"},
    {0x1.999999999999ap-4, "0.1"},
    {0x1.999999999999ap-3, "0.2"},
    {0x1.3333333333333p-2, "0.3"},
    {0x1.5555555555555p-2, "0.3333333333333333"},
    {0x1.5555555555555p-1, "0.6666666666666666"},
    {0x1.a36e2eb1c432dp-14, "0.0001"},
    {0x1.cd5f99c38b04bp-14, "0.00011"},
    {0x1.a36e2eb1c432cp-14, "9.999999999999999e-05"},
    {0x1.4f8b588e368f1p-17, "1e-05"},
    {0x1.9e3abe16fc70dp-17, "1.2345e-05"},
    {0x1.49da7e361ce4cp-33, "1.5e-10"},
    {0x0.0000000000001p-1022, "5e-324"},
    {0x1.0000000000000p-1022, "2.2250738585072014e-308"},
    {0x1.bff2ee48e0530p-333, "1e-100"},
    {0x1.fffffffffffffp-1, "0.9999999999999999"},
    {0x1.f9add3746f65fp-4, "0.12345678901234568"},
    {0x1.1c37937e08000p+53, "1e+16"},
    {0x1.c6bf526340000p+49, "1000000000000000.0"},
    {0x1.b69b4ba630f35p+56, "1.2345678901234568e+17"},
    {0x1.0f0cf064dd592p+73, "1e+22"},
    {0x1.9000000000000p+3, "12.5"},
    {0x1.9000000000000p+6, "100.0"},
    {0x1.6cb8385880ca0p-1, "0.7123429878269185"},
    {0x1.adfa3b254c3f3p-1, "0.8397997363118733"},
    {0x1.75f2bc37e06c4p-3, "0.18259188695451745"},
    {0x1.ff1ee68ab5875p-1, "0.9982826275179507"},
    {0x1.8d81ee2b5c138p-3, "0.19409547872374744"},
    {0x1.577e772ba02c1p-1, "0.6708867302659983"},
    {0x1.77f53d6969ca8p-4, "0.09178661335919236"},
    {0x1.83f619ffeb681p-1, "0.7577369809057047"},
    {0x1.35dce8ce6f290p-3, "0.15130025749194376"},
    {0x1.69c2d8d222c26p-1, "0.7065646893037225"},
    {0x1.72eb05bb04fe6p-1, "0.7244493284983917"},
    {0x1.8829a700d0448p-1, "0.7659427822583291"},
    {0x1.36978c3768d3ap-38, "4.413777550143025e-12"},
    {0x1.8c765bf4c2e38p-39, "2.8170343614328464e-12"},
    {0x1.4181639d00fb7p-17, "9.581608361848447e-06"},
    {0x1.c99561fe84a79p-18, "6.81852588836856e-06"},
    {0x1.4f516bec22206p-37, "9.53031226956317e-12"},
    {0x1.d842c9ea80ab2p-28, "6.87230048779815e-09"},
};

TEST(DecimalText, WritesTheShortestRoundTripDigitsAsPythonLaysThemOut)
{
    // EXPECT rather than ASSERT, so one failing row still lets every later row be checked and
    // reported.
    for (const DecimalCase& row : cases) {
        const std::string text = DecimalText::shortest(row.number);
        // The hexfloat in the message shows the failing input's exact bits, which a decimal print
        // could round away.
        EXPECT_EQ(text, row.text) << "for " << std::hexfloat << row.number;
        // Round trip: for example "0.1" must parse back to 0x1.999999999999ap-4 itself, not a
        // neighbouring double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), row.number) << text;
        // 0.0 and -0.0 compare equal, so the check above can't tell them apart; the sign bit is
        // compared on its own, catching "-0.0" written as "0.0".
        EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(row.number)) << text;
    }
}

} // namespace
