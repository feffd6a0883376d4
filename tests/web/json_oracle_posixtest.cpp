// json_quote checked against Python's json module as an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ground/files.h"
#include "ground/text.h"
#include "support/scratch.h"
#include "web/json.h"

namespace vantrel {
namespace {

// Gives 0 to 40 code points from classes that a quoting routine treats differently. The ranges
// stop at 0xD7FF and resume at 0xE000, because the surrogates between them have no UTF-8 form. The
// last class gets two draws in ten, the values 8 and 9.
std::string random_text(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 40);
    std::uniform_int_distribution<int> plane(0, 9);
    std::string s;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) {
        char32_t c;
        switch (plane(rng)) {
            case 0: c = std::uniform_int_distribution<char32_t>(0, 0x1F)(rng); break;
            // Quote, backslash, slash and DEL; the index ends at 3 so that the literal's closing
            // null is not drawn.
            case 1: c = U"\"\\/\x7F"[std::uniform_int_distribution<int>(0, 3)(rng)]; break;
            case 2: case 3: c = std::uniform_int_distribution<char32_t>(0x20, 0x7E)(rng); break;
            case 4: c = std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(rng); break;
            case 5: c = std::uniform_int_distribution<char32_t>(0x370, 0x3FF)(rng); break;
            case 6: c = std::uniform_int_distribution<char32_t>(0x800, 0xD7FF)(rng); break;
            case 7: c = std::uniform_int_distribution<char32_t>(0xE000, 0xFFFF)(rng); break;
            default: c = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng); break;
        }
        append_utf8(s, c);
    }
    return s;
}

TEST(JsonQuoteOracleTest, PythonReadsBackRandomUnicode) {
    // The fixed seed makes a failure repeat on the next run with the same standard library.
    std::mt19937 rng(20261226);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i) texts.push_back(random_text(rng));
    std::string doc = "[";
    // All texts go into one array, so Python has to be started only once.
    for (std::size_t i = 0; i < texts.size(); ++i) doc += (i ? "," : "") + json_quote(texts[i]);
    doc += "]";

    testing::ScratchDir dir("json-oracle");
    const std::string in = join_path(dir.path(), "in.json");
    const std::string out = join_path(dir.path(), "out.txt");
    ASSERT_TRUE(write_file(in, doc));
    // Python writes each string as the hex of its UTF-8 bytes, one to a line. Raw strings would
    // not do, since the texts themselves contain line breaks and control characters.
    const std::string cmd = "python3 -c \"import json,sys; v=json.load(open(sys.argv[1],encoding='utf-8'));"
                            "open(sys.argv[2],'w').write(''.join(s.encode('utf-8').hex()+'\\n' for s in v))\" '" +
                            in + "' '" + out + "'";
    // Python ends with a non-zero status when it cannot parse the document, so invalid JSON fails
    // here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto text = read_file_text(out);
    ASSERT_TRUE(text);
    std::size_t pos = 0;
    for (const auto& t : texts) {
        // Walks line by line; an empty text is an empty line, where nl equals pos.
        const std::size_t nl = text->find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(t.data());
        EXPECT_EQ(text->substr(pos, nl - pos), lower_hex(std::span(p, t.size()))) << json_quote(t);
        pos = nl + 1;
    }
    // Nothing may be left over, which would mean more strings than were sent.
    EXPECT_EQ(pos, text->size());

    // Our own reader agrees too.
    const JsonValue back = json_parse_body(doc);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(back.elements().size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(back.elements()[i].text(), texts[i]);
}

}  // namespace
}  // namespace vantrel
