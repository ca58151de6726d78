#pragma once
// The texts the runtime itself shows on a screen (refusals, warnings, link states, dialogs, errors, and
// every text of the browser's frame and dialogs), so that a screen speaks one language.
//
// Every such text has a key "Screen.<name>". A project's texts file may give any of them
// ("Screen.refused=Abgelehnt"); a key it does not give shows the built-in text of the language: German
// for "de", English for "en" and for every other language. `{1}`, `{2}`, … in a text are its arguments
// (a limit, a machine); an argument is put in as it is, never read as a text of its own.
//
// The browser gets the table of its screen's language with every whole view (Table), so that its own
// texts follow the screen's language and the project's texts.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Texts.h"
#include "runtime/VariantJson.h"

namespace tolvaric::runtime {

inline constexpr std::string_view kScreenTextPrefix = "Screen.";

struct BuiltInText {
  std::string_view name;  // the key without "Screen."
  std::string_view en;
  std::string_view de;
};

// Every screen text, in a fixed order.
std::span<const BuiltInText> BuiltInScreenTexts();

// A screen text with its arguments: the text to look up and what it is given.
struct Phrase {
  std::string name;  // without "Screen."
  std::vector<std::string> args;
};

// The text of `name` in `language`: the project's, else the built-in one; `{n}` replaced by args[n-1].
// An unknown name shows the name itself.
std::string ScreenText(const Texts& texts, const std::string& language, std::string_view name,
                       const std::vector<std::string>& args = {});
std::string ScreenText(const Texts& texts, const std::string& language, const Phrase& phrase);
// The built-in English text, for logs and the automation interface (no project texts).
std::string EnglishText(const Phrase& phrase);

// Every screen text of a language, keyed by name (the browser's table).
Json ScreenTextTable(const Texts& texts, const std::string& language);

// True when a built-in text exists in `language` itself (German or English), not only as English.
bool HasBuiltInLanguage(const std::string& language);

}  // namespace tolvaric::runtime
