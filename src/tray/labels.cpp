/*
 * Maps a language code from the page to the tray menu's five texts by a linear search of a
 * nine-entry table, falling back to simplified Chinese.
 */
#include "tray/labels.hpp"

#include <array>
#include <utility>

namespace veltar::tray {

const LabelSet simplified_chinese_labels{"显示主窗口", "在线", "忙碌", "离线", "退出"};

namespace {

// Each set lists open, online, busy, offline and quit in LabelSet's field order; simplified
// Chinese stays outside the table because it is the fallback.
const std::array<std::pair<std::string_view, LabelSet>, 9> kLabelSets = {{
    {"en", {"Show window", "Online", "Busy", "Offline", "Quit"}},
    {"ar", {"إظهار النافذة", "متصل", "مشغول", "غير متصل", "خروج"}},
    {"es", {"Mostrar ventana", "En línea", "Ocupado", "Desconectado", "Salir"}},
    {"ja", {"ウィンドウを表示", "オンライン", "取り込み中", "オフライン", "終了"}},
    {"ko", {"창 표시", "온라인", "다른 용무 중", "오프라인", "종료"}},
    {"ru", {"Показать окно", "В сети", "Занят", "Не в сети", "Выход"}},
    {"fr", {"Afficher la fenêtre", "En ligne", "Occupé", "Hors ligne", "Quitter"}},
    {"de", {"Fenster anzeigen", "Online", "Beschäftigt", "Offline", "Beenden"}},
    {"zh-TW", {"顯示主視窗", "線上", "忙碌", "離線", "結束"}},
}};

}  // namespace

const LabelSet& labels_for(std::string_view code) {
  for (const auto& [known, labels] : kLabelSets)
    if (code == known) return labels;
  return simplified_chinese_labels;
}

}  // namespace veltar::tray
