#include "desktop/base/i18n/message.hpp"

#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {

std::string render_message(const Translator& translator, std::string_view language,
                           const Message& m) {
  if (m.composed) return translator.translate_dynamic_text(language, m.source);
  if (m.args_are == ArgsAre::Values) return translator.translate_and_fill(language, m.source, m.args);
  std::vector<std::string> args;
  args.reserve(m.args.size());
  for (const auto& arg : m.args) {
    args.push_back(m.args_are == ArgsAre::SourceTexts
                       ? translator.translate_ui_text(language, arg)
                       : translator.translate_dynamic_text(language, arg));
  }
  return translator.translate_and_fill(language, m.source, args);
}

std::string render_message(std::string_view language, const Message& m) {
  return render_message(ui_translator(), language, m);
}

bool reports_failure(const Message& m) {
  for (std::string_view word : {"失败", "查看日志", "查看历史", "异常停止"}) {
    if (m.source.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace korva::desktop
