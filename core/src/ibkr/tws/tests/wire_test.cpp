/*
 * Checks the wire layer against literal byte strings, so a change in layout shows up as a
 * differing byte. The writing side is covered by the builder, the length prefix and the handshake.
 * The reading side runs raw bytes through the splitter, and separate payloads through the field
 * reader. Error texts are compared in full, so rewording a message or shifting its field number
 * breaks these tests.
 */
#include "tws/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvex::tws {
namespace {

using namespace std::string_literals;

TEST(WireTest, BuilderFramesNulTerminatedFieldsWithBigEndianLength) {
  MessageBuilder message;
  message.add(71).add(2).add(int64_t{2001}).add("").add(1.5).add(true).add_max(std::optional<double>{});
  EXPECT_EQ(message.payload(),
            "71\0"s
            "2\0"s
            "2001\0"s
            "\0"s
            "1.5\0"s
            "1\0"s
            "\0"s);
  // The seven fields take 3+2+5+1+4+2+1 = 18 bytes, NULs included, hence 0x12; the prefix does not
  // count its own four bytes.
  EXPECT_EQ(message.frame(), "\0\0\0\x12"s + message.payload());

  // The mask leaves 0x0304, or 772 bytes, so two different non-zero length bytes reveal a swapped
  // byte order.
  std::string long_payload(0x01020304 & 0xffff, 'x');
  EXPECT_EQ(frame_message(long_payload).substr(0, 4), "\0\0\x03\x04"s);
}

TEST(WireTest, UnsetValuesAreWrittenAsEmptyFields) {
  MessageBuilder message;
  message.add_max(std::optional<int>{kUnsetInteger}).add_max(std::optional<double>{kUnsetDouble});
  message.add_max(std::optional<int>{7}).add_max(std::optional<double>{0.25});
  EXPECT_EQ(message.payload(),
            "\0\0"s
            "7\0"s
            "0.25\0"s);
}

TEST(WireTest, HandshakePrefixAndVersionRange) {
  // The length 9 covers "v100..176" alone, not the "API" and NUL before it.
  EXPECT_EQ(handshake_prefix(100, 176), "API\0\0\0\0\x09v100..176"s);

  EXPECT_EQ(parse_version_range("v100..176"), (std::pair<int, int>{100, 176}));
  EXPECT_EQ(parse_version_range("v100..176 +PACEAPI"), (std::pair<int, int>{100, 176}));
  // In turn: empty, no "v", one dot, a non-numeric minimum, a reversed range and a missing
  // maximum.
  for (auto bad : {"", "100..176", "v100.176", "vx..176", "v176..100", "v100.."}) {
    EXPECT_FALSE(parse_version_range(bad).has_value()) << bad;
  }
}

TEST(WireTest, SplitterYieldsMessagesAcrossArbitraryChunkBoundaries) {
  std::string stream = frame_message(
                           "9\0"s
                           "1\0"s
                           "42\0"s) +
                       frame_message("") + frame_message("15\0"s);
  FrameSplitter splitter;
  std::vector<std::string> messages;
  // Feeding single bytes puts a boundary inside every length prefix and payload. The view points
  // at the loop variable, so the splitter has to keep its own copy.
  for (char byte : stream) {
    splitter.feed(std::string_view(&byte, 1));
    while (true) {
      auto next = splitter.next();
      ASSERT_TRUE(next.has_value());
      // An empty inner optional means more bytes are needed, whereas the zero-length frame arrives
      // as a present but empty string.
      if (!*next) break;
      messages.push_back(**next);
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"9\0"s
                                                "1\0"s
                                                "42\0"s,
                                                "", "15\0"s}));
  EXPECT_EQ(splitter.buffered(), 0u);
}

TEST(WireTest, SplitterRejectsOversizedLengthForGood) {
  FrameSplitter splitter(16);
  // The announced length of 17 is one above the limit of 16.
  splitter.feed("\0\0\0\x11"s + std::string(17, 'x'));
  EXPECT_FALSE(splitter.next().has_value());
  // This frame is well formed, yet it is refused because the stream position can no longer be
  // relied on after a bad length.
  splitter.feed(frame_message("ok"));
  EXPECT_FALSE(splitter.next().has_value());
}

TEST(WireTest, ReaderReadsTypedFieldsAndTheUnsetForms) {
  std::string payload =
      "abc\0"s
      "\0"s
      "-12\0"s
      "+7\0"s
      "2.5\0"s
      "1.7976931348623157E308\0"s
      "9223372036854775807\0"s
      "0.5\0"s
      "1\0"s
      "false\0"s
      "Infinity\0"s;
  FieldReader reader(payload);
  EXPECT_EQ(reader.read_string(), "abc");
  EXPECT_EQ(reader.read_int(), 0);  // empty reads as zero
  EXPECT_EQ(reader.read_int(), -12);
  EXPECT_EQ(reader.read_int64(), 7);
  EXPECT_EQ(reader.read_double(), 2.5);
  EXPECT_EQ(reader.read_double_max().value(), std::optional<double>{});
  // As a double this text would be about 9.22e18; the decimal reader takes it as no value.
  EXPECT_EQ(reader.read_decimal().value(), std::optional<double>{});
  EXPECT_EQ(reader.read_decimal().value(), std::optional<double>{0.5});
  EXPECT_EQ(reader.read_bool(), true);
  EXPECT_EQ(reader.read_bool(), false);
  auto infinity = reader.read_double();
  ASSERT_TRUE(infinity.has_value());
  EXPECT_TRUE(std::isinf(*infinity));
  EXPECT_TRUE(reader.at_end());
}

TEST(WireTest, ReaderReportsTruncationAndMalformedNumbersWithoutOverReading) {
  struct Case {
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"5\0"s
       "abc"s,
       "message truncated at field 2"},  // last field lacks its NUL
      {"5\0"s, "message truncated at field 2"},
      {"5\0"s
       "12x\0"s,
       "malformed integer \"12x\" at field 2"},
      {"5\0"s
       "1 2\0"s,
       "malformed integer \"1 2\" at field 2"},
      {"5\0"s
       "99999999999\0"s,
       "integer 99999999999 out of range at field 2"},
  };
  for (const auto& c : cases) {
    FieldReader reader(c.payload);
    // The first field is valid in every case, so the error must name field 2.
    ASSERT_TRUE(reader.read_int().has_value());
    auto second = reader.read_int();
    ASSERT_FALSE(second.has_value()) << c.error;
    EXPECT_EQ(second.error().message, c.error);
  }

  std::string malformed =
      "1.5.2\0"s
      "nope\0"s;
  FieldReader doubles(malformed);
  EXPECT_EQ(doubles.read_double().error().message, "malformed number \"1.5.2\" at field 1");
  // The malformed field before this one was still consumed, so reading resumes at field 2.
  EXPECT_EQ(doubles.read_decimal().error().message, "malformed number \"nope\" at field 2");
  EXPECT_FALSE(doubles.skip().has_value());
}

}  // namespace
}  // namespace talvex::tws
