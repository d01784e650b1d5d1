// The translation catalogs as committed under ui/i18n: each one well formed,
// and each holding every text the QML and the desktop's C++ side translate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {
namespace {

// The tests that go through all languages loop over this list, so a new catalog file is checked
// only once its code is added here.
const char* const kCatalogCodes[] = {"en", "de", "es", "fr", "it", "ja", "ko"};

// Takes a path relative to the source tree and returns an empty string when the file cannot be
// opened, so callers must guard against empty text. Binary mode keeps the bytes as they are on
// disk.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string catalog_path(const std::string& code) { return "ui/i18n/" + code + ".json"; }

// A set drops order and repetition, so a translation may reorder or repeat placeholders but may
// not lose or add an index. An automatic "{}" counts under the index the parser gives it.
std::set<uint64_t> placeholder_indexes(std::string_view text) {
  std::set<uint64_t> out;
  for (const auto& p : parse_text_placeholders(text)) out.insert(p.index);
  return out;
}

std::string show_indexes(const std::set<uint64_t>& indexes) {
  std::string out = "{";
  for (const uint64_t i : indexes) out += (out.size() > 1 ? "," : "") + std::to_string(i);
  return out + "}";
}

// Every fault of one catalog document, one line each; empty when it is sound.
// A plain parse keeps only one of two equal keys, so keys are collected while
// parsing.
std::vector<std::string> catalog_faults(std::string_view document) {
  std::vector<std::string> faults;
  // Holds the top-level keys met so far; a failed insert is what reveals a repeated key.
  std::set<std::string> seen;
  Json doc;
  try {
    doc = Json::parse(document, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Depth 1 means a key of the outermost object. Keys of nested objects arrive at a greater
      // depth and are left out, since two objects may use the same key.
      if (depth == 1 && event == Json::parse_event_t::key) {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.insert(key).second) faults.push_back("duplicate key \"" + key + "\"");
      }
      // Returning true keeps the parsed element; false would drop it from doc and hide it from the
      // checks below.
      return true;
    });
  } catch (const Json::exception& e) {
    faults.push_back(std::string("does not parse: ") + e.what());
    // Repeated keys seen before the parse failed are still in the list returned here.
    return faults;
  }
  if (!doc.is_object()) {
    faults.push_back("not a JSON object");
    return faults;
  }
  for (const auto& [source, value] : doc.items()) {
    if (!value.is_string()) {
      faults.push_back("\"" + source + "\": value is not a string");
      // The checks below take the value as a string reference, which throws for any other type.
      continue;
    }
    const auto& translation = value.get_ref<const std::string&>();
    // True when exactly one of the two is empty. An empty source with an empty translation passes.
    if (translation.empty() != source.empty()) {
      faults.push_back("\"" + source + "\": empty translation");
    }
    const auto want = placeholder_indexes(source);
    const auto have = placeholder_indexes(translation);
    // "{0} / {1}" and "{1} of {0}" both give {0,1} and pass, while "{1} 与 {}" gives {1,2}, because
    // the automatic index follows the highest one before it.
    if (want != have) {
      faults.push_back("\"" + source + "\": placeholders " + show_indexes(have) + " instead of " +
                       show_indexes(want) + " in \"" + translation + "\"");
    }
  }
  return faults;
}

// Each entry starts with a line feed, so the result can follow a "path:" heading directly.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

TEST(catalog, FaultsOfBrokenDocuments) {
  struct Case {
    const char* label;
    const char* document;
    std::vector<std::string> faults;
  };
  // Expected faults are listed in the order they are found: repeated keys during the parse, then
  // the faults of each entry.
  const Case cases[] = {
      {"sound", R"({"就绪": "Ready", "来自：{0}": "From: {0}", "{0} 个": "{0}"})", {}},
      {"placeholders reordered", R"({"{0} / {1}": "{1} of {0}", "{} 与 {}": "{1} and {0}"})", {}},
      {"duplicate key", R"({"就绪": "Ready", "取消": "Cancel", "就绪": "Done"})",
       {"duplicate key \"就绪\""}},
      {"nested objects keep their own keys", R"({"a": {"x": "1", "x": "2"}})",
       {"\"a\": value is not a string"}},
      {"number value", R"({"就绪": 1})", {"\"就绪\": value is not a string"}},
      {"null value", R"({"就绪": null})", {"\"就绪\": value is not a string"}},
      {"empty translation", R"({"就绪": ""})", {"\"就绪\": empty translation"}},
      {"placeholder lost", R"({"来自：{0}": "From"})",
       {"\"来自：{0}\": placeholders {} instead of {0} in \"From\""}},
      {"placeholder added", R"({"就绪": "Ready {0}"})",
       {"\"就绪\": placeholders {0} instead of {} in \"Ready {0}\""}},
      {"index changed", R"({"共 {0}": "Total: {1}"})",
       {"\"共 {0}\": placeholders {1} instead of {0} in \"Total: {1}\""}},
      // "{}" counts on from the highest index before it.
      {"automatic index differs", R"({"{1} 与 {}": "{1} and {0}"})",
       {"\"{1} 与 {}\": placeholders {0,1} instead of {1,2} in \"{1} and {0}\""}},
      {"array", R"(["就绪"])", {"not a JSON object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(catalog_faults(c.document), c.faults);
  }
  // Kept out of the table because the rest of the message is the JSON library's own wording; only
  // the prefix is compared.
  const auto truncated = catalog_faults(R"({"就绪": "Ready",)");
  ASSERT_EQ(truncated.size(), 1u);
  EXPECT_EQ(truncated[0].rfind("does not parse: ", 0), 0u) << truncated[0];
}

TEST(catalog, EveryCatalogIsWellFormed) {
  for (const std::string code : kCatalogCodes) {
    SCOPED_TRACE(code);
    const std::string document = read_source_file(catalog_path(code));
    // Without this check an unreadable file would be reported as a document that does not parse.
    ASSERT_FALSE(document.empty()) << "cannot read " << catalog_path(code);
    const auto faults = catalog_faults(document);
    EXPECT_TRUE(faults.empty()) << catalog_path(code) << ":" << joined(faults);
  }
}

// ---- Texts the sources use -------------------------------------------------

struct SourceText {
  // The decoded text, with adjacent C++ literals already joined, so it can be compared with a
  // catalog key as it is.
  std::string text;
  std::string where;  // "file:line"
};

// ASCII only and independent of the locale: the bytes of a Chinese character never count as part
// of an identifier.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Counts the line feeds before pos, so the first line is 1. pos must not lie past the end of code.
size_t line_number_at(std::string_view code, size_t pos) {
  return static_cast<size_t>(std::count(code.begin(), code.begin() + pos, '\n')) + 1;
}

// Past white space, comments and line continuations from `i`.
size_t skip_blank(std::string_view code, size_t i) {
  while (i < code.size()) {
    const char c = code[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      ++i;
    } else if (c == '\\' && i + 1 < code.size() && (code[i + 1] == '\n' || code[i + 1] == '\r')) {
      // Steps over the backslash only; the line break after it is taken as white space on the next
      // pass.
      ++i;
    } else if (code.substr(i, 2) == "//") {
      const size_t nl = code.find('\n', i);
      // Stops on the line feed itself, which the first branch then skips. A comment on the last
      // line runs to the end of the text.
      i = nl == std::string_view::npos ? code.size() : nl;
    } else if (code.substr(i, 2) == "/*") {
      const size_t end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// Returns 16 for anything that is not a hex digit, and callers test for a value below 16.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// One quoted literal at `i` (on its opening quote); escapes decoded, C++ and
// JavaScript alike. Returns the position after the closing quote.
size_t read_quoted(std::string_view code, size_t i, std::string& out) {
  // i must be on the opening quote, which also decides the closing one. Text is appended to out,
  // never cleared; that is how cpp_string_literals joins adjacent literals.
  const char quote = code[i++];
  // A bare line feed also ends the literal, so a stray quote cannot swallow the rest of the file.
  while (i < code.size() && code[i] != quote && code[i] != '\n') {
    // A backslash as the very last character has nothing to escape and is kept as an ordinary
    // character.
    if (code[i] != '\\' || i + 1 >= code.size()) {
      out += code[i++];
      continue;
    }
    const char e = code[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case 'x': {
        // Takes every hex digit that follows, as C++ does, and keeps the low byte of the value.
        unsigned v = 0;
        while (i < code.size() && hex_value(code[i]) < 16) v = v * 16 + hex_value(code[i++]);
        out += static_cast<char>(v);
        break;
      }
      case 'u': {
        unsigned v = 0;
        for (int k = 0; k < 4 && i < code.size() && hex_value(code[i]) < 16; ++k) {
          v = v * 16 + hex_value(code[i++]);
        }
        append_utf8(out, static_cast<char32_t>(v));
        break;
      }
      // An escaped line break continues the literal and adds nothing to the text.
      case '\n': break;
      // Quotes, backslashes and unlisted escapes stand for the character itself.
      default: out += e;
    }
  }
  return i < code.size() ? i + 1 : i;
}

// The string literal starting at `i` (a prefix, a quote or a raw string), or
// npos when none starts there.
size_t read_cpp_literal(std::string_view code, size_t i, std::string& out) {
  // A run of identifier characters directly before a quote is taken as the prefix. On every path
  // that returns npos, out is left untouched, which the joining loop in cpp_string_literals relies
  // on.
  size_t j = i;
  while (j < code.size() && is_ident_char(code[j])) ++j;
  const std::string_view prefix = code.substr(i, j - i);
  if (j >= code.size() || code[j] != '"') return std::string_view::npos;
  if (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR") {
    const size_t open = code.find('(', j);
    if (open == std::string_view::npos) return std::string_view::npos;
    // The closing mark repeats the delimiter between the quote and the parenthesis. For R"js( it
    // is )js", so a plain )" inside the text does not end it.
    const std::string close = ")" + std::string(code.substr(j + 1, open - j - 1)) + "\"";
    const size_t end = code.find(close, open + 1);
    if (end == std::string_view::npos) return std::string_view::npos;
    // Raw text is copied without decoding, so a backslash stays a backslash.
    out += code.substr(open + 1, end - open - 1);
    return end + close.size();
  }
  // Rejects a quote that directly follows some other identifier, which is no literal prefix.
  if (!prefix.empty() && prefix != "u8" && prefix != "u" && prefix != "U" && prefix != "L") {
    return std::string_view::npos;
  }
  return read_quoted(code, j, out);
}

// Every string literal of a C++ source, adjacent literals joined as the
// compiler joins them; comments and character literals are not texts.
std::vector<SourceText> cpp_string_literals(std::string_view code, const std::string& file) {
  std::vector<SourceText> out;
  size_t i = 0;
  while (i < code.size()) {
    const size_t next = skip_blank(code, i);
    if (next != i) {
      i = next;
      // Starts over after a skip, because the end of the text may have been reached.
      continue;
    }
    const char c = code[i];
    if (c == '\'') {
      // A digit separator (1'000) sits between two digits.
      if (i > 0 && is_ident_char(code[i - 1]) && i + 2 < code.size() &&
          is_ident_char(code[i + 1]) && code[i + 2] != '\'') {
        // In 1'000 the quote has identifier characters on both sides and no closing quote two
        // places on. In L'x' that closing quote is there, so it falls through and is read as a
        // character literal.
        ++i;
        continue;
      }
      std::string ignored;
      // Read and thrown away, so that the double quote in '"' does not open a string.
      i = read_quoted(code, i, ignored);
      continue;
    }
    if (c == '"' || (is_ident_char(c) && (i == 0 || !is_ident_char(code[i - 1])))) {
      std::string text;
      size_t end = read_cpp_literal(code, i, text);
      if (end == std::string_view::npos) {
        while (i < code.size() && is_ident_char(code[i])) ++i;
        // The whole identifier was passed over, so its tail, such as the R of fooR, is never tried
        // as a prefix.
        continue;
      }
      // Kept before joining, so a text spread over several lines is reported at its first piece.
      const size_t start = i;
      for (;;) {
        const size_t after = skip_blank(code, end);
        // Appends the next piece to text if one starts here. White space and comments in between
        // do not break the chain; anything else does.
        const size_t more = after < code.size() ? read_cpp_literal(code, after, text)
                                                : std::string_view::npos;
        if (more == std::string_view::npos) break;
        end = more;
      }
      out.push_back({std::move(text), file + ":" + std::to_string(line_number_at(code, start))});
      // Continues right after the last piece, not after the blanks looked past, which the next
      // pass skips again.
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

struct QmlTexts {
  std::vector<SourceText> literals;
  std::vector<SourceText> others;  // calls whose argument is not one literal
};

// The texts of the qsTr calls of one QML (or JavaScript) file.
QmlTexts qml_translated_texts(std::string_view code, const std::string& file) {
  QmlTexts out;
  size_t i = 0;
  while (i < code.size()) {
    const size_t next = skip_blank(code, i);
    if (next != i) {
      i = next;
      continue;
    }
    const char c = code[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::string ignored;
      // Strings outside a qsTr argument are passed over whole, so a call written inside a string
      // is not taken for a real one.
      i = read_quoted(code, i, ignored);
      continue;
    }
    // Only the start of a word counts, and not one after a dot, so obj.qsTr(...) is ignored as
    // some object's method.
    if (!is_ident_char(c) || (i > 0 && (is_ident_char(code[i - 1]) || code[i - 1] == '.'))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < code.size() && is_ident_char(code[j])) ++j;
    const std::string_view name = code.substr(i, j - i);
    const size_t open = skip_blank(code, j);
    // Compares the whole word, so myqsTr is no match, and requires an opening parenthesis, so a
    // mere mention of qsTr is no call.
    if (name != "qsTr" || open >= code.size() || code[open] != '(') {
      i = j;
      continue;
    }
    const size_t arg = skip_blank(code, open + 1);
    const std::string where = file + ":" + std::to_string(line_number_at(code, i));
    if (arg < code.size() && (code[arg] == '"' || code[arg] == '\'')) {
      std::string text;
      const size_t end = skip_blank(code, read_quoted(code, arg, text));
      // The literal must be the entire argument. In qsTr("甲" + x) a plus sign follows it, so the
      // call falls through to the others.
      if (end < code.size() && (code[end] == ')' || code[end] == ',')) {
        out.literals.push_back({std::move(text), where});
        // Resumes at the parenthesis or comma, so a second argument such as "menu" is skipped as
        // an ordinary string.
        i = end;
        continue;
      }
    }
    // Only for the message and the lookup in non_literal_qstr_calls: the argument up to the first
    // closing parenthesis or line end, which may cut a nested call short.
    const size_t close = code.find_first_of(")\n", arg);
    out.others.push_back({std::string(code.substr(arg, close - arg)), where});
    // Goes back to the start of the argument, so a qsTr call nested inside it is found as well.
    i = arg;
  }
  return out;
}

bool has_cjk(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Clamped to what is left, so a sequence cut off at the end of the text is not read past it.
    const size_t n = std::min(utf8_sequence_length(lead), text.size() - i);
    // The shift leaves the payload bits of the lead byte: for three bytes 0x7F >> 3 is 0x0F. "就"
    // is E5 B0 B1, which gives 5, then 0x170, then 0x5C31.
    char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // Chinese punctuation, the ideographs with their first extension, and full-width forms.
    // Punctuation counts, so "、" and "，" need entries of their own in untranslated_literals. Kana
    // and Hangul are not in these ranges.
    if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3400 && cp <= 0x4DBF) ||
        (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) {
      return true;
    }
  }
  return false;
}

// Which texts one catalog translates. A composed C++ text is shown through
// the run-time templates, so a literal counts as covered when the catalog has
// it as a key or when a template takes it whole, provided nothing Chinese is
// left in the captured parts (they are shown as they are).
class Coverage {
 public:
  // Keeps a pointer to the catalog, which must outlive this object.
  explicit Coverage(const TranslationCatalog& catalog) : catalog_(&catalog) {
    // Each translation becomes a marker followed by the captures.
    TranslationCatalog marked;
    for (const auto& [source, translation] : catalog) {
      // The marker shows that some template matched, whatever the real translation says.
      // "复制失败：{0}" gets the marker, then "{0}" and a separator, so the output holds nothing but
      // the captured parts.
      std::string value = "\x02";
      for (const uint64_t index : placeholder_indexes(source)) {
        value += "{" + std::to_string(index) + "}\x1f";
      }
      marked[source] = value;
    }
    // Filed under "en" whatever language the catalog is for, because the translator is built for
    // and asked for that code only.
    catalogs_["en"] = std::move(marked);
    translator_ = std::make_unique<Translator>(catalogs_, "en");
  }
  // An exact match on the key: "配对码 {}" is not found under "配对码 {0}".
  bool has_key(const std::string& text) const { return catalog_->contains(text); }
  bool covers_composed(const std::string& text) const {
    if (has_key(text)) return true;
    const std::string out = translator_->translate_dynamic_text("en", text);
    // No marker means that no template took the text. With "复制失败：剪贴板不可用" the marker is there, but
    // the captured reason is still Chinese, so the text does not count as covered.
    return out.starts_with('\x02') && !has_cjk(out);
  }

 private:
  const TranslationCatalog* catalog_;
  // Declared before translator_, which is built from it, so it is destroyed after it.
  CatalogMap catalogs_;
  std::unique_ptr<Translator> translator_;
};

// Chinese literals of the C++ side that are not shown through a catalog
// entry of their own. A fragment of a composed text names the catalog entries
// that translate the composed text; those must be in every catalog.
struct Untranslated {
  std::string text;
  // missing_texts demands each of these keys in place of the text itself. An empty list means that
  // the text needs no catalog entry at all.
  std::vector<std::string> covered_by;
  // For the reader only; no check looks at it.
  std::string why;
};

const std::vector<Untranslated>& untranslated_literals() {
  // Each text must equal a scanned literal exactly. EveryNonLiteralTextIsAccountedFor fails for an
  // entry that the sources no longer contain, so an entry has to go together with its literal.
  static const std::vector<Untranslated> list = {
      // The reason goes into a notice that is translated as one whole text.
      {"剪贴板图片宽度无效", {"无法读取剪贴板图片：剪贴板图片宽度无效"}, "clipboard image notice"},
      {"剪贴板图片高度无效", {"无法读取剪贴板图片：剪贴板图片高度无效"}, "clipboard image notice"},
      {"剪贴板图片尺寸无效", {"无法读取剪贴板图片：剪贴板图片尺寸无效"}, "clipboard image notice"},
      {"剪贴板图片数据无效", {"无法读取剪贴板图片：剪贴板图片数据无效"}, "clipboard image notice"},
      // Separators every language keeps.
      {"、", {}, "joins two file names in the content summary"},
      {"，", {}, "joins the content summary's parts outside English"},
      // Words looked for, never shown.
      {"查看日志", {}, "marks a status text that reports a failure"},
      {"查看历史", {}, "marks a status text that reports a failure"},
      {"异常停止", {}, "marks a status text that reports a failure"},
      {"Korva 设备", {}, "the old default device name, recognised in settings and datagrams"},
      {"中继", {}, "stored connection method; the method badge reads it"},
      {"未知", {}, "stored connection method of old history lines; the badge reads it"},
      // Names of the transfer log and labels of its lines.
      {"--- {}：已启动 ---", {}, "transfer log"},
      {"--- {} 子进程已退出（{}）---", {}, "transfer log"},
      {"日志文件：", {}, "transfer log"},
      {"请求取消传输任务：", {}, "transfer log"},
      {"发送任务 {} 被接收方拒绝", {}, "transfer log"},
      {"创建发送配对", {}, "transfer log label of a child"},
      {"局域网接收服务", {}, "transfer log label of a child"},
      // A name, shown as names are.
      {"未命名文件", {}, "the name of a requested item that came without one"},
  };
  return list;
}

// Texts the C++ side translates that hold no Chinese, so the scan of Chinese
// literals does not see them.
const std::vector<std::string>& latin_translated_literals() {
  // used_texts keeps a literal equal to one of these although has_cjk rejects it, so it is checked
  // against the catalogs like the others.
  static const std::vector<std::string> list = {"KorvaLine · {0}{1}"};
  return list;
}

// qsTr calls whose argument is not a literal; their texts come from elsewhere.
struct QmlCall {
  // Must equal the text that qml_translated_texts records for the call, spaces inside it included.
  std::string argument;
  std::string file;
  std::string why;
};

const std::vector<QmlCall>& non_literal_qstr_calls() {
  // The facade's default labels, C++ literals that the scan covers.
  const std::string request_window = "ui/windows/IncomingRequestWindow.qml";
  static const std::vector<QmlCall> list = {
      {"root.facade.cancel_label", request_window, "facade default"},
      {"root.facade.cancel_tooltip", request_window, "facade default"},
      {"root.facade.accept_label", request_window, "facade default"},
      {"root.facade.accept_tooltip", request_window, "facade default"},
  };
  return list;
}

std::vector<std::filesystem::path> source_files(const std::string& dir,
                                                std::initializer_list<std::string_view> exts) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(KORVA_SOURCE_DIR);
  std::vector<fs::path> out;
  // Goes into subdirectories as well, and throws when the directory does not exist.
  for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) {
      // Relative to the source root, which is the form read_source_file takes and the messages
      // show.
      out.push_back(e.path().lexically_relative(root));
    }
  }
  // Directory iteration has no fixed order. Sorting keeps the first place reported for a missing
  // text the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

struct UsedTexts {
  std::vector<SourceText> qml;
  std::vector<SourceText> qml_others;
  std::vector<SourceText> cpp;  // Chinese literals only
};

const UsedTexts& used_texts() {
  // The sources are scanned once, at the first call, and the tests that follow share the result.
  static const UsedTexts used = [] {
    UsedTexts u;
    for (const auto& f : source_files("ui", {".qml", ".js"})) {
      auto texts = qml_translated_texts(read_source_file(f.string()), f.generic_string());
      for (auto& t : texts.literals) u.qml.push_back(std::move(t));
      for (auto& t : texts.others) u.qml_others.push_back(std::move(t));
    }
    for (const auto& f : source_files("src/desktop", {".cpp", ".hpp"})) {
      const auto& latin = latin_translated_literals();
      for (auto& t : cpp_string_literals(read_source_file(f.string()), f.generic_string())) {
        // Literals that are neither Chinese nor listed as translated Latin texts are dropped here:
        // file names, keys, formats and the like.
        if (has_cjk(t.text) || std::find(latin.begin(), latin.end(), t.text) != latin.end()) {
          u.cpp.push_back(std::move(t));
        }
      }
    }
    return u;
  }();
  return used;
}

// The texts one catalog lacks, each with the first place that uses it.
std::map<std::string, std::string> missing_texts(const TranslationCatalog& catalog) {
  const Coverage coverage(catalog);
  std::map<std::string, std::string> missing;
  const auto& used = used_texts();
  for (const auto& t : used.qml) {
    // A QML text needs a key of its own; matching a template is not enough. emplace keeps the
    // first place when a text is used several times.
    if (!coverage.has_key(t.text)) missing.emplace(t.text, t.where);
  }
  std::map<std::string, const Untranslated*> allowed;
  // The pointers stay valid because the list is static and never changes.
  for (const auto& u : untranslated_literals()) allowed[u.text] = &u;
  for (const auto& t : used.cpp) {
    // Tested before the list of exceptions, so a listed text that a catalog does cover asks for
    // nothing more.
    if (coverage.covers_composed(t.text)) continue;
    const auto it = allowed.find(t.text);
    if (it == allowed.end()) {
      missing.emplace(t.text, t.where);
      continue;
    }
    // For "剪贴板图片宽度无效" this asks for the full notice that contains it, and reports the place of the
    // fragment if the notice is missing.
    for (const auto& key : it->second->covered_by) {
      if (!coverage.has_key(key)) missing.emplace(key, t.where);
    }
  }
  return missing;
}

std::string show_missing(const std::string& code, const std::map<std::string, std::string>& m) {
  std::string out = "\n" + catalog_path(code) + " lacks " + std::to_string(m.size()) + ":";
  for (const auto& [text, where] : m) out += "\n  \"" + text + "\"  (" + where + ")";
  return out;
}

TEST(catalog, SourceScannersFindTheTexts) {
  struct Case {
    const char* label;
    const char* code;
    std::vector<std::string> texts;
  };
  // The scanners get their own cases because a literal they overlook would make the coverage tests
  // pass without checking it.
  const Case cpp[] = {
      {"plain and prefixed", R"(f("就绪"); g(u8"取消", L"x");)", {"就绪", "取消", "x"}},
      {"adjacent literals join", "t = \"可能被占用或没有读取\"\n    \"权限。\";", {"可能被占用或没有读取权限。"}},
      {"joined across a comment", R"(t = "a" /* c */ "b" // d
          "c";)", {"abc"}},
      {"escapes", R"(x = "第一行\n\"引号\"\\";)", {"第一行\n\"引号\"\\"}},
      {"raw string", "x = R\"js(说 \"好\" )\")js\";", {"说 \"好\" )\""}},
      {"comments hold no texts", "// \"注释\"\n/* \"块\" */ y = \"真\";", {"真"}},
      {"character literals are no texts", R"(c = '"'; d = '\''; e = "文本";)", {"文本"}},
      {"digit separators", R"(n = 1'000'000; s = "共 {0}";)", {"共 {0}"}},
      {"identifiers ending in R or u8", R"(fooR("甲"); bar_u8("乙");)", {"甲", "乙"}},
      {"macro lines", "  PROP(QString, a, in, QStringLiteral(\"取消\"))  \\\n  PROP(b)",
       {"取消"}},
  };
  for (const auto& c : cpp) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> texts;
    for (const auto& t : cpp_string_literals(c.code, "f.cpp")) texts.push_back(t.text);
    EXPECT_EQ(texts, c.texts);
  }
  const auto lines = cpp_string_literals("a();\n\nb(\"乙\"\n  \"丙\");", "x/f.cpp");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].where, "x/f.cpp:3");

  struct QmlCase {
    const char* label;
    const char* code;
    std::vector<std::string> literals;
    std::vector<std::string> others;
  };
  const QmlCase qml[] = {
      {"literal calls", R"(text: qsTr("就绪"); t: qsTr( '取消' ).arg(1))", {"就绪", "取消"}, {}},
      {"escapes", R"(text: qsTr("第一行\n\"二\"\u00e9"))", {"第一行\n\"二\"\u00e9"}, {}},
      {"with a disambiguation", R"(qsTr("打开", "menu"))", {"打开"}, {}},
      {"not a literal", "a: qsTr(root.facade.cancel_label)\nb: qsTr(\"甲\" + x)",
       {}, {"root.facade.cancel_label", "\"甲\" + x"}},
      {"strings and comments", "// qsTr(\"注释\")\ns: \"qsTr('不是')\"; t: obj.qsTr(\"方法\")", {}, {}},
      {"other names", R"(myqsTr("甲"); qsTranslate("c", "乙"))", {}, {}},
  };
  for (const auto& c : qml) {
    SCOPED_TRACE(c.label);
    const auto found = qml_translated_texts(c.code, "f.qml");
    std::vector<std::string> literals, others;
    for (const auto& t : found.literals) literals.push_back(t.text);
    for (const auto& t : found.others) others.push_back(t.text);
    EXPECT_EQ(literals, c.literals);
    EXPECT_EQ(others, c.others);
  }
}

TEST(catalog, ComposedTextsCountOnlyWhenNothingChineseIsLeft) {
  const TranslationCatalog catalog = {
      {"就绪", "Ready"},
      {"配对码 {0}", "Pairing code {0}"},
      {"复制失败：{0}", "Copy failed: {0}"},
      {"共 {0}", "Total: {0}"},
      {"{0} 个", "{0}"},
      {"剩余约 {0} 小时 {1} 分", "About {0} h {1} min left"},
  };
  const Coverage coverage(catalog);
  struct Case {
    const char* text;
    bool covered;
  };
  // "共 {} 个文件" is taken by "共 {0}", but the capture "{} 个文件" still holds Chinese. "配对码 " matches
  // its template with nothing captured, so nothing Chinese is left over.
  const Case cases[] = {
      {"就绪", true},
      {"就绪。", false},
      {"配对码 {}", true},  // composed with fmt
      {"配对码 ", true},    // the start of a composed text
      {"复制失败：clipboard unavailable", true},
      {"复制失败：剪贴板不可用", false},  // the Chinese reason would stay
      {"共 {} 个文件", false},            // "共 {0}" takes it, leaving "个文件"
      {" 小时 ", false},
      {"剩余约 {0} 小时 {1} 分", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(coverage.covers_composed(c.text), c.covered);
  }
  EXPECT_FALSE(coverage.has_key("配对码 {}"));
}

TEST(catalog, EveryNonLiteralTextIsAccountedFor) {
  const auto& used = used_texts();
  // If a scan found nothing, the coverage tests would pass with nothing to look for.
  ASSERT_FALSE(used.qml.empty());
  ASSERT_FALSE(used.cpp.empty());
  for (const auto& t : used.qml_others) {
    const auto& known = non_literal_qstr_calls();
    const bool listed = std::any_of(known.begin(), known.end(), [&](const QmlCall& c) {
      // The colon ends the file name, so a longer path with the same beginning does not match.
      return c.argument == t.text && t.where.starts_with(c.file + ":");
    });
    EXPECT_TRUE(listed) << t.where << ": qsTr(" << t.text
                        << ") has no literal text; write one or list where its texts come from";
  }
  // The lists hold nothing the sources no longer have.
  for (const auto& c : non_literal_qstr_calls()) {
    EXPECT_TRUE(std::any_of(used.qml_others.begin(), used.qml_others.end(),
                            [&](const SourceText& t) { return t.text == c.argument; }))
        << "no longer used: qsTr(" << c.argument << ")";
  }
  const auto used_in_cpp = [&](const std::string& text) {
    return std::any_of(used.cpp.begin(), used.cpp.end(),
                       [&](const SourceText& t) { return t.text == text; });
  };
  for (const auto& u : untranslated_literals()) {
    EXPECT_TRUE(used_in_cpp(u.text)) << "no longer used: \"" << u.text << "\"";
  }
  for (const auto& text : latin_translated_literals()) {
    EXPECT_TRUE(used_in_cpp(text)) << "no longer used: \"" << text << "\"";
  }
}

// Returns an empty string when nothing is missing, so the reports of several languages can simply
// be added together.
std::string catalog_report(const std::string& code) {
  const auto doc = parse_translation_catalog(code, read_source_file(catalog_path(code)));
  const auto missing = missing_texts(doc);
  return missing.empty() ? std::string() : show_missing(code, missing);
}

TEST(catalog, EnglishCoversEveryUsedText) {
  const std::string report = catalog_report("en");
  EXPECT_TRUE(report.empty()) << report;
}

TEST(catalog, EveryLanguageCoversEveryUsedText) {
  std::string report;
  // Collects the reports of all languages before checking, so one run shows every gap.
  for (const std::string code : kCatalogCodes) report += catalog_report(code);
  EXPECT_TRUE(report.empty()) << report;
}

// ---- The glossary ---------------------------------------------------------

// ui/i18n/glossary.md: the words each language uses for the product's terms,
// and the texts the screens give in other words.
struct GlossaryTerm {
  // Alternative Chinese names of one term. The first one stands for the term in fault messages.
  std::vector<std::string> sources;                         // Chinese
  std::map<std::string, std::vector<std::string>> words;    // code -> words
};
struct Glossary {
  std::vector<GlossaryTerm> terms;
  // Exceptions hold for one language each: a text kept for "ja" is still checked for "en".
  std::set<std::pair<std::string, std::string>> kept;  // (code, source)
};

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Gives at least one piece, even for empty input, so callers may use the first element without a
// check. Each piece is trimmed.
std::vector<std::string> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t next = s.find(sep, at);
    out.push_back(trimmed(s.substr(at, next == std::string_view::npos ? next : next - at)));
    if (next == std::string_view::npos) return out;
    at = next + sep.size();
  }
}

// The markdown's two tables: terms (header "中文" and the codes) and kept
// texts (header "Language").
Glossary parse_glossary(std::string_view md) {
  Glossary g;
  std::vector<std::string> header;
  std::istringstream in{std::string(md)};
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    // The length test protects the size() - 2 below, which would wrap around for a line holding a
    // single bar.
    if (!line.starts_with('|') || line.size() < 2) continue;
    auto cells = split_on(std::string_view(line).substr(1, line.size() - 2), "|");
    // A header row starts its table and decides how the rows below are read, until the next
    // header.
    if (cells[0] == "中文" || cells[0] == "Language") {
      header = cells;
      continue;
    }
    // Passes over the dashes under a header. A row whose first cell is empty is passed over too.
    if (cells[0].find_first_not_of('-') == std::string::npos) continue;
    if (header.empty()) continue;
    if (header[0] == "Language") {
      if (cells.size() >= 2) g.kept.emplace(cells[0], cells[1]);
      continue;
    }
    GlossaryTerm term{split_on(cells[0], " / "), {}};
    // Stops at the shorter of row and header. A language whose cell is missing gets no words,
    // which glossary_faults then reports.
    for (size_t i = 1; i < cells.size() && i < header.size(); ++i) {
      term.words[header[i]] = split_on(cells[i], " / ");
    }
    g.terms.push_back(std::move(term));
  }
  return g;
}

std::string with_plain_apostrophes(std::string s) {
  // The curly apostrophe takes three bytes in UTF-8, hence the 3. Each replacement removes one, so
  // the loop ends.
  for (size_t at; (at = s.find("\u2019")) != std::string::npos;) s.replace(at, 3, "'");
  return s;
}

// A word counts in either case of its first letter, as at a sentence's start.
bool names_word(const std::string& text, std::string word) {
  // An empty word would be found in every text and hide a fault.
  if (word.empty()) return false;
  if (text.find(word) != std::string::npos) return true;
  const auto c = static_cast<unsigned char>(word[0]);
  // A word that does not begin with a letter has no second form to try. Only the first letter may
  // vary, so "ID" does not match "id".
  if (!std::isalpha(c)) return false;
  word[0] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  return text.find(word) != std::string::npos;
}

// A term inside a longer term of the table counts as the longer one.
bool names_term(const Glossary& g, const GlossaryTerm& term, std::string source) {
  for (const auto& mine : term.sources) {
    for (const auto& other : g.terms) {
      for (const auto& longer : other.sources) {
        if (longer == mine || longer.find(mine) == std::string::npos) continue;
        // Removes the longer term from the local copy of the source. For "身份码", the text
        // "身份码服务启动失败" shrinks to "启动失败" and no longer names the term.
        for (size_t at; (at = source.find(longer)) != std::string::npos;) source.erase(at, longer.size());
      }
    }
  }
  return std::any_of(term.sources.begin(), term.sources.end(),
                     [&](const std::string& s) { return source.find(s) != std::string::npos; });
}

// Translations that name a term of the glossary in none of its words.
std::vector<std::string> glossary_faults(const Glossary& g, const std::string& code,
                                         const TranslationCatalog& catalog) {
  std::vector<std::string> faults;
  // Copied into an ordered map, so faults come out sorted by source text.
  std::map<std::string, std::string> sorted(catalog.begin(), catalog.end());
  for (const auto& [source, translation] : sorted) {
    if (g.kept.contains({code, source})) continue;
    // Both sides of the comparison get plain apostrophes, so either style matches; the message
    // below still shows the translation as written.
    const std::string text = with_plain_apostrophes(translation);
    for (const auto& term : g.terms) {
      if (!names_term(g, term, source)) continue;
      const auto it = term.words.find(code);
      if (it == term.words.end()) {
        faults.push_back("no " + code + " words for " + term.sources[0]);
        continue;
      }
      const bool named = std::any_of(it->second.begin(), it->second.end(), [&](const auto& w) {
        return names_word(text, with_plain_apostrophes(w));
      });
      if (!named) faults.push_back(source + " -> " + translation + " (" + term.sources[0] + ")");
    }
  }
  return faults;
}

TEST(catalog, GlossaryFaultsOfSmallCatalogs) {
  const Glossary g = parse_glossary(R"(
| 中文 | en | ja |
|---|---|---|
| 常用设备 / 常用列表 | favorite | お気に入り |
| 身份码 | identity code / ID | ID コード |
| 身份码服务 | identity service | ID サービス |

| Language | 中文 |
|---|---|
| ja | 此设备已在常用设备中。 |
)");
  ASSERT_EQ(g.terms.size(), 3u);
  struct Case {
    const char* label;
    const char* code;
    TranslationCatalog catalog;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"own word", "ja", {{"常用设备 {0}", "お気に入り ({0})"}}, {}},
      {"the source's word kept", "ja", {{"常用设备 {0}", "常用 ({0})"}},
       {"常用设备 {0} -> 常用 ({0}) (常用设备)"}},
      {"a second source of the term", "ja", {{"在线时选择此设备；离线设备会保留在常用列表。", "オフラインでも残ります。"}},
       {"在线时选择此设备；离线设备会保留在常用列表。 -> オフラインでも残ります。 (常用设备)"}},
      {"a kept text stands", "ja", {{"此设备已在常用设备中。", "登録済みです。"}}, {}},
      {"kept only in its language", "en", {{"此设备已在常用设备中。", "Already added."}},
       {"此设备已在常用设备中。 -> Already added. (常用设备)"}},
      {"first letter in either case", "en", {{"常用设备", "Favorites"}, {"身份码", "identity code"}}, {}},
      {"other letters keep their case", "en", {{"复制身份码", "Copy the id"}},
       {"复制身份码 -> Copy the id (身份码)"}},
      {"the longer term counts", "en", {{"身份码服务启动失败", "The identity service failed."}}, {}},
      {"the longer term's words", "en", {{"身份码服务启动失败", "The identity code failed."}},
       {"身份码服务启动失败 -> The identity code failed. (身份码服务)"}},
      {"a language without words", "de", {{"常用设备", "Favoriten"}}, {"no de words for 常用设备"}},
      {"texts without a term", "ja", {{"就绪", "準備完了"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(glossary_faults(g, c.code, c.catalog), c.faults);
  }
}

// The project's own translations use the words of the screens' tables, and
// the glossary has words for every language.
TEST(catalog, OwnTranslationsUseTheGlossary) {
  const Glossary g = parse_glossary(read_source_file("ui/i18n/glossary.md"));
  // A glossary that parsed to nothing would find no faults, so a minimum number of terms is
  // required first.
  ASSERT_GE(g.terms.size(), 10u);
  for (const std::string code : kCatalogCodes) {
    SCOPED_TRACE(code);
    const auto doc = parse_translation_catalog(code, read_source_file(catalog_path(code)));
    const auto faults = glossary_faults(g, code, doc);
    EXPECT_TRUE(faults.empty()) << catalog_path(code) << ":" << joined(faults);
    for (const auto& [kept_code, source] : g.kept) {
      if (kept_code != code) continue;
      // An exception for a text that the catalog no longer has would go unnoticed, so each one
      // must still match a key.
      EXPECT_TRUE(doc.contains(source)) << "kept but not in the catalog: " << source;
    }
  }
}

// The desktop opens folders in the desktop's file manager; no text names
// Windows' own.
TEST(catalog, NoTextNamesFileExplorer) {
  const auto& used = used_texts();
  for (const auto* list : {&used.qml, &used.cpp}) {
    for (const auto& t : *list) {
      EXPECT_EQ(t.text.find("资源管理器"), std::string::npos) << t.where << ": " << t.text;
    }
  }
  const std::vector<std::string> explorer = {"Explorer", "Explorador", "Explorateur", "Esplora",
                                             "エクスプローラー", "탐색기"};
  for (const std::string code : kCatalogCodes) {
    const auto doc = parse_translation_catalog(code, read_source_file(catalog_path(code)));
    for (const auto& [source, translation] : doc) {
      for (const auto& word : explorer) {
        EXPECT_EQ(translation.find(word), std::string::npos) << code << ": " << translation;
      }
    }
  }
}

// The help page names the visibility switch as the settings page does.
TEST(catalog, HelpNamesTheVisibilitySwitchAsSettingsDoes) {
  for (const std::string code : kCatalogCodes) {
    SCOPED_TRACE(code);
    const auto doc = parse_translation_catalog(code, read_source_file(catalog_path(code)));
    // at() throws when the key is missing, so the test fails there and does not compare an empty
    // name.
    const std::string& name = doc.at("允许周围的人发现我");
    const std::string& help = doc.at("接收方在“设置”中开启“允许周围的人发现我”。");
    EXPECT_NE(help.find(name), std::string::npos) << help << " does not name " << name;
  }
}

// German addresses the user as "Sie" everywhere; one "du" among them reads
// as a slip.
TEST(catalog, GermanNeverAddressesTheUserAsDu) {
  const auto doc = parse_translation_catalog("de", read_source_file(catalog_path("de")));
  const std::set<std::string> informal = {"du", "Du", "dir", "Dir", "dein", "deine", "deinen",
                                          "deinem", "deiner", "kannst", "musst", "hast", "bist"};
  for (const auto& [source, translation] : doc) {
    std::string word;
    // Runs one step past the end, where a space stands in for the next character, so that the last
    // word is checked too.
    for (size_t i = 0; i <= translation.size(); ++i) {
      const unsigned char c = i < translation.size() ? translation[i] : ' ';
      if (std::isalpha(c)) {
        word.push_back(static_cast<char>(c));
        continue;
      }
      // Compares whole words: "direkt" is no match although it begins with "dir". The empty words
      // between two separators are not in the set and pass.
      EXPECT_FALSE(informal.contains(word)) << source << " -> " << translation;
      word.clear();
    }
  }
}

// A count in English is never followed by a plural noun ("1 tasks"): counted
// texts say "Tasks: {}" or "{1} of {0} files" instead.
TEST(catalog, EnglishCountsReadRightForOne) {
  // A placeholder is a count when a measure word follows it directly in the Chinese source. That
  // is decided there because the English text has no such mark.
  const auto counted = [](std::string_view source, const TextPlaceholder& p) {
    const std::string_view rest = source.substr(p.end);
    for (const std::string_view word : {" 个", " 张", " 条", " 台", " 项"}) {
      if (rest.starts_with(word)) return true;
    }
    return false;
  };
  const auto doc = parse_translation_catalog("en", read_source_file(catalog_path("en")));
  for (const auto& [source, translation] : doc) {
    std::set<uint64_t> counts;
    for (const auto& p : parse_text_placeholders(source)) {
      if (counted(source, p)) counts.insert(p.index);
    }
    for (const auto& p : parse_text_placeholders(translation)) {
      if (!counts.contains(p.index)) continue;
      // In "{1} of {0} files" the plural belongs to the total, so a placeholder after "of " is
      // left alone.
      if (p.start >= 3 && translation.compare(p.start - 3, 3, "of ") == 0) continue;
      size_t end = p.end + 1;
      if (p.end >= translation.size() || translation[p.end] != ' ') continue;
      while (end < translation.size() && translation[end] >= 'a' && translation[end] <= 'z') ++end;
      // The lower-case word after the space: in "{0} tasks" the placeholder ends at 3, the word
      // runs from 4 to 9, and five characters are taken.
      const std::string_view word = std::string_view(translation).substr(p.end + 1, end - p.end - 1);
      // Treats a final "s" as the sign of a plural. A lone "s" is let through by the length test.
      EXPECT_FALSE(word.size() > 1 && word.back() == 's') << source << " -> " << translation;
    }
  }
}

}  // namespace
}  // namespace korva::desktop
