#pragma once
// The tray menu's texts in each language the page can report.
#include <string_view>

namespace veltar::tray {

// One text per item: `open`, `avail-0`, `avail-1`, `avail-2`, `quit`.
struct LabelSet {
  std::string_view open, online, busy, offline, quit;
};

// The set the menu is built with, and the one for every code outside the table.
extern const LabelSet simplified_chinese_labels;

// Whole-text, case-sensitive match: "en", "ar", "es", "ja", "ko", "ru", "fr", "de", "zh-TW";
// anything else (zh-CN, en-US, EN, "") is simplified Chinese.
const LabelSet& labels_for(std::string_view code);

}  // namespace veltar::tray
