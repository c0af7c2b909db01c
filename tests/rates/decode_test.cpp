/*
 * Checks how a reply body is decoded into records, and the exact text of each refusal. The failure
 * tests feed tables of bodies through errorOf and expectFailures and compare whole messages, while
 * the success tests go through decode and look at the fields of the records it returns. Between
 * them they pin an order of precedence: a syntax error anywhere in the body comes first, then the
 * earliest type mismatch, then a non-zero service code, and only after these are records returned.
 * The last test fills a record store directly, without any JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rates/rates.h"

namespace {

using rates::DecodeLatest;
using rates::GetLatestData;

// Turns either outcome into one string, so that a body decoded against expectation shows up as
// "<success>" in the comparison, and error() is read only when there is no value.
std::string errorOf(std::string_view body) {
  auto got = DecodeLatest(body);
  return got ? std::string("<success>") : got.error().text;
}

// Both members are std::string rather than C strings because a body may hold a NUL byte, as one of
// the quoting cases does.
struct Failure {
  std::string body;
  std::string message;
};

// EXPECT rather than ASSERT lets the rest of a table run after a mismatch, and the streamed body
// tells which row failed.
void expectFailures(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.body), c.message) << "body: " << c.body;
  }
}

// The message depends on whether a blank would still be accepted where the body stops. After
// {"code" or inside "abc a blank is fine, so the missing rest is reported as the end of input.
// After "1." a digit must follow, so the blank itself is the offending character.
TEST(DecodeSyntax, CutOffBodies) {
  expectFailures({
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"code\"", "unexpected end of JSON input"},
      {"{\"code\":", "unexpected end of JSON input"},
      {"{\"code\":0", "unexpected end of JSON input"},
      {"{\"code\":0,", "unexpected end of JSON input"},
      {"{\"data\":[1,2", "unexpected end of JSON input"},
      {"{\"message\":\"abc", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      // At the end the scanner sees a blank, which these states refuse.
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
  });
}

// The wording follows the scanner's state and not the character alone. A leading zero already
// completes a number, so the 1 in 01 comes after the top-level value, while in {"code":01} the
// same digit comes after a key:value pair. Likewise a trailing comma asks for a key in an object
// but for a value in an array.
TEST(DecodeSyntax, ContextOfTheOffendingCharacter) {
  expectFailures({
      {"<html><body>500 Internal Server Error</body></html>",
       "invalid character '<' looking for beginning of value"},
      {"{\"code\":0}{\"code\":0}", "invalid character '{' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{\"code\" 0}", "invalid character '0' after object key"},
      {"{\"code\":0 \"x\":1}", "invalid character '\"' after object key:value pair"},
      {"{\"code\":01}", "invalid character '1' after object key:value pair"},
      {"{\"data\":[{} {}]}", "invalid character '{' after array element"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":\"x\ny\"}", "invalid character '\\n' in string literal"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\t' in string literal"},
      {"{\"a\":\"\\x\"}", "invalid character 'x' in string escape code"},
      {"{\"a\":\"\\u12g4\"}", "invalid character 'g' in \\u hexadecimal character escape"},
      {"{\"a\":-x}", "invalid character 'x' in numeric literal"},
      {"{\"a\":1.}", "invalid character '}' after decimal point in numeric literal"},
      {"{\"a\":1e}", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":trUe}", "invalid character 'U' in literal true (expecting 'u')"},
      {"{\"a\":tru}", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"a\":fals}", "invalid character '}' in literal false (expecting 'e')"},
      {"{\"a\":nil}", "invalid character 'i' in literal null (expecting 'u')"},
  });
}

TEST(DecodeSyntax, QuotingOfTheOffendingByte) {
  expectFailures({
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},  // ï
      {"\xE4", "invalid character '\xC3\xA4' looking for beginning of value"},            // ä
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"{}\"", "invalid character '\"' after top-level value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {std::string("\0", 1), "invalid character '\\x00' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\x1B[31m", "invalid character '\\x1b' looking for beginning of value"},
      {"\x7F", "invalid character '\\x7f' looking for beginning of value"},
      {"{\"a\":\"x\ry\"}", "invalid character '\\r' in string literal"},  // CR outside is blank
      {"\a", "invalid character '\\a' looking for beginning of value"},
      {"\b", "invalid character '\\b' looking for beginning of value"},
      {"\f", "invalid character '\\f' looking for beginning of value"},
      {"\v", "invalid character '\\v' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"\xA0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xAD", "invalid character '\\u00ad' looking for beginning of value"},
      {"\xFF", "invalid character '\xC3\xBF' looking for beginning of value"},  // ÿ
  });
}

// Each body also holds something that would fail later checks, such as a string for code, a code
// of 1 or an array at the top. No such result may be returned before the syntax of the whole body
// is known to be good.
TEST(DecodeSyntax, WinsOverMismatchesAndCodes) {
  expectFailures({
      {"{\"code\":\"x\"} x", "invalid character 'x' after top-level value"},
      {"{\"code\":1,\"data\":[}", "invalid character '}' looking for beginning of value"},
      {"[1,2,]", "invalid character ']' looking for beginning of value"},
  });
}

TEST(DecodeSyntax, NestingDepthIsBounded) {
  // The outer object is one level and the brackets add depth - 1, so nested(10000) is an object
  // around 9,999 arrays. The arrays stand under an unknown key, which shows that skipped values
  // count towards the depth too.
  auto nested = [](int depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // 10,000 levels are the most that is accepted; the bracket opening level 10,001 is the one
  // refused.
  EXPECT_EQ(errorOf(nested(10000)), "<success>");
  EXPECT_EQ(errorOf(nested(10001)), "invalid character '[' exceeded max depth");
  // These objects are never closed, yet the depth error is expected and not the end of input,
  // because the scanner stops at the 10,001st brace before it reaches the end.
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"a\":";
  EXPECT_EQ(errorOf(objects), "invalid character '{' exceeded max depth");
}

// A number is quoted only where the field takes numbers but not this one: 1.5, 1e3 (refused as
// written, although it equals 1000) and values one past either end of int64. For a string field
// the kind alone is given. The path starts with the type that holds the field, then the keys from
// the top, in the field's own spelling: FOREIGNBUY in the body is reported as foreignBuy. A wrong
// list element is named by its list, and a wrong top-level value has no path.
TEST(DecodeMismatch, MessagesNameKindPathAndType) {
  expectFailures({
      {"{\"code\":\"0\"}",
       "json: cannot unmarshal string into field GetLatestBody.code of type int64"},
      {"{\"code\":1.5}",
       "json: cannot unmarshal number 1.5 into field GetLatestBody.code of type int64"},
      {"{\"code\":1e3}",
       "json: cannot unmarshal number 1e3 into field GetLatestBody.code of type int64"},
      {"{\"code\":9223372036854775808}",
       "json: cannot unmarshal number 9223372036854775808 into field GetLatestBody.code of type "
       "int64"},
      {"{\"code\":-9223372036854775809}",
       "json: cannot unmarshal number -9223372036854775809 into field GetLatestBody.code of type "
       "int64"},
      {"{\"code\":true}",
       "json: cannot unmarshal bool into field GetLatestBody.code of type int64"},
      {"{\"code\":{}}",
       "json: cannot unmarshal object into field GetLatestBody.code of type int64"},
      {"{\"code\":[0]}",
       "json: cannot unmarshal array into field GetLatestBody.code of type int64"},
      {"{\"message\":1}",
       "json: cannot unmarshal number into field GetLatestBody.message of type string"},
      {"{\"data\":{}}",
       "json: cannot unmarshal object into field GetLatestBody.data of type []GetLatestData"},
      {"{\"data\":\"\"}",
       "json: cannot unmarshal string into field GetLatestBody.data of type []GetLatestData"},
      {"{\"data\":[{},1]}",
       "json: cannot unmarshal number into field GetLatestBody.data of type GetLatestData"},
      {"{\"data\":[[]]}",
       "json: cannot unmarshal array into field GetLatestBody.data of type GetLatestData"},
      {"{\"data\":[{\"foreignBuy\":720.5}]}",
       "json: cannot unmarshal number into field GetLatestData.data.foreignBuy of type string"},
      {"{\"data\":[{\"FOREIGNBUY\":false}]}",
       "json: cannot unmarshal bool into field GetLatestData.data.foreignBuy of type string"},
      {"{\"data\":[{\"publishTime\":{\"h\":1}}]}",
       "json: cannot unmarshal object into field GetLatestData.data.publishTime of type string"},
      {"[]", "json: cannot unmarshal array into value of type GetLatestBody"},
      {"\"ok\"", "json: cannot unmarshal string into value of type GetLatestBody"},
      {" 0 ", "json: cannot unmarshal number into value of type GetLatestBody"},
      {"true", "json: cannot unmarshal bool into value of type GetLatestBody"},
  });
}

// First means earliest in the body, not in the order of the members: in one case a bad cashBuy
// precedes a bad code, in the next it is the other way round.
TEST(DecodeMismatch, FirstIsReportedAfterTheWholeBody) {
  expectFailures({
      // The first mismatch wins; decoding goes on to the end.
      {"{\"data\":[{\"cashBuy\":true},{\"cashSell\":1}],\"code\":\"x\"}",
       "json: cannot unmarshal bool into field GetLatestData.data.cashBuy of type string"},
      {"{\"code\":1.5,\"data\":[{\"cashBuy\":[1,{\"a\":2}]}]}",
       "json: cannot unmarshal number 1.5 into field GetLatestBody.code of type int64"},
      // A mismatch is reported rather than the service code.
      {"{\"code\":1,\"data\":[{\"cashBuy\":1}]}",
       "json: cannot unmarshal number into field GetLatestData.data.cashBuy of type string"},
  });
}

TEST(DecodeCode, NonZeroQuotesTheWholeBody) {
  expectFailures({
      {"{\"code\":1}", "resp code is 1, body is {\"code\":1}"},
      {" {\"code\": -5, \"message\": \"系统繁忙\"}\r\n",
       "resp code is -5, body is  {\"code\": -5, \"message\": \"系统繁忙\"}\r\n"},
      {"{\"code\":9223372036854775807}",
       "resp code is 9223372036854775807, body is {\"code\":9223372036854775807}"},
      {"{\"code\":-9223372036854775808}",
       "resp code is -9223372036854775808, body is {\"code\":-9223372036854775808}"},
      {"{\"\\u0063ode\":2}", "resp code is 2, body is {\"\\u0063ode\":2}"},
      {"{\"CoDe\":3,\"data\":[{\"cashBuy\":\"\xFF\\u001b\"}]}",
       "resp code is 3, body is {\"CoDe\":3,\"data\":[{\"cashBuy\":\"\xFF\\u001b\"}]}"},
      {"{\"code\":0,\"code\":4}", "resp code is 4, body is {\"code\":0,\"code\":4}"},
  });
}

// For bodies that must decode. The message operands, error() among them, are evaluated only if the
// expectation fails, so a good result is never asked for its error. After a failure an empty list
// is returned, which is why callers assert the size before they index.
rates::Records decode(std::string_view body) {
  auto got = DecodeLatest(body);
  EXPECT_TRUE(got.has_value()) << body << " -> " << got.error().text;
  return got ? *got : rates::Records{};
}

TEST(DecodeRecords, EmptySuccesses) {
  // Each body succeeds for its own reason: null leaves the code at zero, -0 equals zero, and a
  // later 0 replaces an earlier 1. The keys cod, c, co and codes hold 7, so treating any of them
  // as code would give an error instead of an empty list.
  for (std::string_view body :
       {"{\"code\":0,\"message\":\"\",\"data\":[]}", "{\"code\":0}", "null", " {} ",
        "{\"code\":null,\"message\":null,\"data\":null}", "{\"code\":-0}",
        "{\"code\":1,\"code\":0}", "{\"cod\":7}", "{\"c\":7,\"co\":7,\"codes\":7}"}) {
    EXPECT_TRUE(decode(body).empty()) << body;
  }
}

// The second record gives its keys in another order and leaves most of them out, so fields must be
// placed by key and not by position.
TEST(DecodeRecords, EveryFieldInServiceOrder) {
  auto records = decode(R"({"code":0,"message":"success","data":[
    {"currencyType":"014","currencyCHName":"美元","currencyENName":"USD","reference":"710.00",
     "foreignBuy":"709.43","foreignSell":"712.41","cashBuy":"703.67","cashSell":"712.41",
     "publishDate":"2025-11-04","publishTime":"09:05:07"},
    {"currencyENName":"JPY","cashBuy":" 4.6204 ","currencyCHName":"日元"}]})");
  ASSERT_EQ(records.size(), 2u);
  const GetLatestData& usd = records[0];
  EXPECT_EQ(usd.CurrencyType, "014");
  EXPECT_EQ(usd.CurrencyCHName, "美元");
  EXPECT_EQ(usd.CurrencyENName, "USD");
  EXPECT_EQ(usd.Reference, "710.00");
  EXPECT_EQ(usd.ForeignBuy, "709.43");
  EXPECT_EQ(usd.ForeignSell, "712.41");
  EXPECT_EQ(usd.CashBuy, "703.67");
  EXPECT_EQ(usd.CashSell, "712.41");
  EXPECT_EQ(usd.PublishDate, "2025-11-04");
  EXPECT_EQ(usd.PublishTime, "09:05:07");
  EXPECT_EQ(records[1].CurrencyENName, "JPY");
  EXPECT_EQ(records[1].CashBuy, " 4.6204 ");  // kept as sent
  EXPECT_EQ(records[1].CurrencyCHName, "日元");
  // A key that was not sent reads as an empty text, the same as one sent empty.
  EXPECT_EQ(records[1].ForeignBuy, "");
}

TEST(DecodeRecords, KeysMatchExactlyThenFolded) {
  // The keys with the value "no" come last and are near misses: a trailing blank, a sharp s, and
  // names cut short. Had "cashbuy " or "cashB" been taken for cashBuy, "no" would have replaced
  // the "3" set before it.
  auto records = decode(
      "{\"CODE\":0,\"Data\":[{\"FOREIGNBUY\":\"1\",\"currencychname\":\"a\","
      "\"ca\xC5\xBFhSell\":\"2\",\"ca\\u017fhBuy\":\"3\",\"PUBLISH\\u0044ATE\":\"4\","
      "\"cashbuy \":\"no\",\"cash\xC3\x9F\":\"no\",\"cash\":\"no\",\"cashB\":\"no\"}]}");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ForeignBuy, "1");
  EXPECT_EQ(records[0].CurrencyCHName, "a");
  EXPECT_EQ(records[0].CashSell, "2");  // LATIN SMALL LETTER LONG S folds to s
  EXPECT_EQ(records[0].CashBuy, "3");
  EXPECT_EQ(records[0].PublishDate, "4");
}

TEST(DecodeRecords, UnknownKeysAreSkippedAtEveryLevel) {
  // The text under "c" is a quote and a closing brace, so skipping must follow strings and
  // escapes; counting braces alone would end the object early. An element with only unknown keys
  // still makes a record.
  auto records = decode(
      R"({"x":{"a":[1,{"b":null}],"c":"\"}"},"data":[{"y":[true,false,-1.5e+3],"cashBuy":"1"},)"
      R"({"z":{}}],"w":[[],{}]})");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].CashBuy, "1");
  EXPECT_EQ(records[1].CashBuy, "");
}

TEST(DecodeRecords, LaterValuesAreDecodedOverEarlierOnes) {
  auto records = decode(R"({"data":[{"cashBuy":"1","cashSell":"2"},{"cashBuy":"9"}],)"
                        R"("data":[{"cashBuy":"3","cashSell":null}]})");
  ASSERT_EQ(records.size(), 1u);  // the later list decides the length
  EXPECT_EQ(records[0].CashBuy, "3");
  EXPECT_EQ(records[0].CashSell, "2");  // null leaves a field as it was

  // For the list, null drops what an earlier one gave, unlike null for a text field, which changes
  // nothing.
  records = decode(R"({"data":[{"cashBuy":"1"}],"data":null})");
  EXPECT_TRUE(records.empty());

  // A null element still takes its place in the list, as a record with empty fields.
  records =
      decode(R"({"data":[null,{"cashBuy":"1","cashBuy":null,"cashSell":"2","cashSell":"3"}]})");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].CashBuy, "");
  EXPECT_EQ(records[1].CashBuy, "1");
  EXPECT_EQ(records[1].CashSell, "3");
}

// A list decoded over an earlier one starts each element from the record
// the earlier list left at its index, whatever kind the element is, and only
// from the list just before it: a third list finds nothing where the second
// ended. Texts are decoded from where the body gave them, escapes included.
TEST(DecodeRecords, ListsOverListsKeepEachRecordsOwnTexts) {
  // Record 0 loses its cashBuy to the empty string in the second list, but its "2" passes through
  // both later lists. The third record's "c" is gone because the second list ended at two, so the
  // third list starts that record empty.
  auto records =
      decode(R"({"data":[{"cashBuy":"\u00e91","cashSell":"2"},{"cashBuy":"b"},{"cashBuy":"c"}],)"
             R"("data":[{"cashBuy":""},null],"data":[{"foreignBuy":"\"x"},{},{}]})");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].CashBuy, "");  // an empty string replaces a text
  EXPECT_EQ(records[0].CashSell, "2");
  EXPECT_EQ(records[0].ForeignBuy, "\"x");
  EXPECT_EQ(records[1].CashBuy, "b");   // kept through a null element
  EXPECT_EQ(records[2].CashBuy, "");    // the second list had no third record
  // The foreignBuy text, a quote and an x, stands before the "2" of cashSell, and the emptied
  // cashBuy adds nothing between them.
  EXPECT_EQ(records.Texts(0), "\"x2");  // in field order

  // One escaped text is carried over from the first list while another is decoded beside it. The
  // surrogate pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  records = decode(R"({"data":[{"cashBuy":"\u00e9"}],"data":[{"cashSell":"\ud83d\ude00"}]})");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].CashBuy, "\u00e9");
  EXPECT_EQ(records[0].CashSell, "\U0001F600");

  // A key given again: the last text stands, an empty one included.
  records = decode(R"({"data":[{"cashBuy":"1","cashBuy":"\u4e2d","publishTime":"t",)"
                   R"("publishTime":""}]})");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].CashBuy, "\u4e2d");
  // Neither the replaced "1" nor the replaced "t" may linger among the record's texts.
  EXPECT_EQ(records.Texts(0), "\u4e2d");
}

// A key that needed decoding is kept only as far as a field name could
// reach; longer ones, however they end, match nothing.
TEST(DecodeRecords, LongDecodedKeysMatchNothing) {
  const std::string tail(100, 'x');
  // The first key decodes to exactly cashBuy. The second begins with the same letters and runs on
  // for 100 more, so comparing just a shortened copy of it could match and overwrite "1" with "2".
  // The third starts with the long s, which folds to s.
  auto records = decode(R"({"data":[{"cash\u0042uy":"1","cash\u0042uy)" + tail +
                        R"(":"2","\u017f)" + tail + R"(":"3"}]})");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].CashBuy, "1");
  // Checking all the texts together shows that "2" and "3" did not land in some other field
  // either.
  EXPECT_EQ(records.Texts(0), "1");
}

TEST(DecodeRecords, TextIsUnescapedAndMadeValidUtf8) {
  struct Case {
    std::string json;  // the string literal, quotes included
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4E2D\ud83d\ude00")", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"美元 \xF0\x9F\x98\x80 \xEF\xBF\xBD\"", "美元 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"\"\x7F\"", "\x7F"},
      // Each byte that starts no well-formed sequence becomes one U+FFFD.
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE4\xB8\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Lone surrogate escapes become U+FFFD; what follows is read on its own.
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    // The body is a temporary that is gone after this statement, so the texts compared below must
    // belong to the records and not point into the body.
    auto records = decode("{\"data\":[{\"cashBuy\":" + c.json + "}]}");
    ASSERT_EQ(records.size(), 1u) << c.json;
    EXPECT_EQ(records[0].CashBuy, c.text) << c.json;
  }
}

}  // namespace

namespace {

// The store keeps only non-empty fields; each must come back in its own
// member, in record order, also when copied from the store itself.
TEST(RecordStore, FieldsComeBackWhereTheyWere) {
  // The two filled records share no field and together set all but CurrencyENName, so a text
  // returned under the wrong member shows. The empty records around them check that a record
  // without texts still keeps its index.
  rates::Records records = {
      {},
      {.CurrencyType = "t", .CashSell = "cs", .PublishTime = "pt"},
      {},
      {.CurrencyCHName = "美元",
       .Reference = "r",
       .ForeignBuy = "fb",
       .ForeignSell = "fs",
       .CashBuy = "cb",
       .PublishDate = "pd"},
  };
  // Appending may need room while the argument still refers to texts inside the store, so the
  // source must stay readable until it is copied. The copies land at index 4 and 5.
  ASSERT_TRUE(records.Append(records[3]));  // views of the store's own texts
  ASSERT_TRUE(records.Append(records[1]));
  ASSERT_EQ(records.size(), 6u);
  std::vector<std::string> seen;
  for (const GetLatestData r : records) {
    // The bars fix each text to its field: in "t|||||||cs||pt" seven bars put cs eighth, at
    // CashSell, and two more put pt tenth, at PublishTime.
    seen.push_back(std::string(r.CurrencyType) + "|" + std::string(r.CurrencyCHName) + "|" +
                   std::string(r.CurrencyENName) + "|" + std::string(r.Reference) + "|" +
                   std::string(r.ForeignBuy) + "|" + std::string(r.ForeignSell) + "|" +
                   std::string(r.CashBuy) + "|" + std::string(r.CashSell) + "|" +
                   std::string(r.PublishDate) + "|" + std::string(r.PublishTime));
  }
  const std::string first = "t|||||||cs||pt", third = "|美元||r|fb|fs|cb||pd|";
  EXPECT_EQ(seen, (std::vector<std::string>{"|||||||||", first, "|||||||||", third, third, first}));
  // A record's texts back to back, as the report checks them in one look.
  EXPECT_EQ(records.Texts(0), "");
  EXPECT_EQ(records.Texts(1), "tcspt");
  EXPECT_EQ(records.Texts(2), "");
  EXPECT_EQ(records.Texts(3), "美元rfbfscbpd");
  // The copy made from within the store gives the same run of texts as its source, record 1.
  EXPECT_EQ(records.Texts(5), "tcspt");
  records.clear();
  EXPECT_TRUE(records.empty());
}

}  // namespace
