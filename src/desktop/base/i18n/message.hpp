#pragma once

// A text the state keeps for the windows: which text it is and what fills
// it. It is put into words only when shown, in the language of that moment.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::desktop {

class Translator;

// What a message's arguments are: values shown as they are (names, codes,
// numbers), source texts translated with the message, or texts said
// elsewhere, each shown as a composed message is.
enum class ArgsAre : uint8_t { Values, SourceTexts, ComposedTexts };

struct Message {
  // The Chinese source text, with "{0}", "{1}"… where the arguments go.
  std::string source;
  std::vector<std::string> args;
  ArgsAre args_are = ArgsAre::Values;
  // A text said elsewhere (a child's line, a failure's reason as the job
  // kept it): shown as it came, in the current language where the catalog
  // knows its words.
  bool composed = false;

  bool empty() const { return source.empty(); }
  bool operator==(const Message&) const = default;
};

inline Message ui_message(std::string_view source, std::vector<std::string> args = {},
                          ArgsAre args_are = ArgsAre::Values) {
  return {std::string(source), std::move(args), args_are, false};
}
inline Message composed_message(std::string_view text) {
  return {std::string(text), {}, ArgsAre::Values, true};
}

// The message in `language` (a resolved language code or a setting).
std::string render_message(const Translator& translator, std::string_view language,
                           const Message& m);
std::string render_message(std::string_view language, const Message& m);

// Whether the status line's message says that something failed: those stay
// on the windows that show the failure (the task card, the notice, the
// history) and the status line reads "就绪" instead. The source texts are
// compared, so the check holds in every language.
bool reports_failure(const Message& m);

}  // namespace korva::desktop
