// How the tray reads the page's payload texts and its own menu ids, and the label sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tray/labels.hpp"
#include "tray/tray.hpp"
#include "tray/unread_icon.hpp"
#include "tray/unread_images.hpp"

namespace {

namespace tray = veltar::tray;

TEST(UnreadPayload, StrictUnsignedDecimalElseZero) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* payload;
    std::uint64_t count;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {" 7 ", 7},
      {"\t7\r\n", 7},
      {"\xE3\x80\x80" "7" "\xC2\xA0", 7},   // ideographic space, no-break space
      {"\xE2\x80\xA8" "7" "\xE2\x80\x89", 7},  // line separator, thin space
      {"\xE2\x80\x8B" "7", 0},               // a zero-width space is no white space
      {"007", 7},
      {"18446744073709551615", max},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
      {"-3", 0},
      {"-0", 0},
      {"3.5", 0},
      {"1e3", 0},
      {"\"5\"", 0},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"++7", 0},
      {"7 8", 0},
      {"null", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::unread_count_of(c.payload), c.count) << "payload [" << c.payload << "]";
}

TEST(AvailabilityPayload, StrictSigned32BitElseZero) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  const struct {
    const char* payload;
    std::int32_t availability;
  } cases[] = {
      {"0", 0},          {"1", 1},           {"2", 2},
      {" 1\n", 1},       {"+1", 1},          {"-1", -1},
      {"3", 3},          {"2147483647", max}, {"2147483648", 0},
      {"-2147483648", min}, {"-2147483649", 0}, {"\"1\"", 0},
      {"1.0", 0},        {"busy", 0},        {"", 0},
      {"-", 0},          {"+-1", 0},         {"null", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray::availability_of(c.payload), c.availability) << "payload [" << c.payload << "]";
}

TEST(AvailabilityMenuId, EveryLeadingPrefixGoesThenTheRestIsReadAsIs) {
  const struct {
    const char* id;
    std::int32_t availability;
  } cases[] = {
      {"avail-0", 0},       {"avail-1", 1},          {"avail-2", 2},
      {"avail-", 0},        {"avail-x", 0},          {"avail-5", 5},
      {"avail-avail-1", 1}, {"avail-avail-avail-2", 2}, {"avail--1", -1},
      {"avail-+2", 2},      {"avail- 1", 0},         {"avail-1 ", 0},
      {"avail-2147483648", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::availability_of_item(c.id), c.availability) << "id [" << c.id << "]";
}

// The texts as the system shows them, with their UTF-8 lengths as a second check.
struct Expected {
  const char* code;
  std::vector<std::pair<std::string, std::size_t>> texts;  // open, avail-0, avail-1, avail-2, quit
};

const std::vector<Expected> kSets = {
    {"en", {{"Show window", 11}, {"Online", 6}, {"Busy", 4}, {"Offline", 7}, {"Quit", 4}}},
    {"ar", {{"إظهار النافذة", 25}, {"متصل", 8}, {"مشغول", 10}, {"غير متصل", 15}, {"خروج", 8}}},
    {"es", {{"Mostrar ventana", 15}, {"En línea", 9}, {"Ocupado", 7}, {"Desconectado", 12}, {"Salir", 5}}},
    {"ja", {{"ウィンドウを表示", 24}, {"オンライン", 15}, {"取り込み中", 15}, {"オフライン", 15}, {"終了", 6}}},
    {"ko", {{"창 표시", 10}, {"온라인", 9}, {"다른 용무 중", 17}, {"오프라인", 12}, {"종료", 6}}},
    {"ru", {{"Показать окно", 25}, {"В сети", 11}, {"Занят", 10}, {"Не в сети", 16}, {"Выход", 10}}},
    {"fr", {{"Afficher la fenêtre", 20}, {"En ligne", 8}, {"Occupé", 7}, {"Hors ligne", 10}, {"Quitter", 7}}},
    {"de", {{"Fenster anzeigen", 16}, {"Online", 6}, {"Beschäftigt", 12}, {"Offline", 7}, {"Beenden", 7}}},
    {"zh-TW", {{"顯示主視窗", 15}, {"線上", 6}, {"忙碌", 6}, {"離線", 6}, {"結束", 6}}},
    {"zh-CN", {{"显示主窗口", 15}, {"在线", 6}, {"忙碌", 6}, {"离线", 6}, {"退出", 6}}},
};

std::vector<std::string> texts_of(const tray::LabelSet& set) {
  return {std::string(set.open), std::string(set.online), std::string(set.busy), std::string(set.offline),
          std::string(set.quit)};
}

const Expected& expected_set(const std::string& code) {
  for (const auto& e : kSets)
    if (e.code == code) return e;
  return kSets.back();
}

TEST(LabelSets, TenSetsWordForWord) {
  for (const auto& e : kSets) {
    const auto texts = texts_of(tray::labels_for(e.code));
    ASSERT_EQ(texts.size(), e.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i], e.texts[i].first) << e.code << " entry " << i;
      EXPECT_EQ(texts[i].size(), e.texts[i].second) << e.code << " entry " << i;
    }
  }
  EXPECT_EQ(texts_of(tray::simplified_chinese_labels), texts_of(tray::labels_for("zh-CN")));
}

TEST(LangPayload, QuotesAndOuterSpaceGoThenTheWholeTextMustMatch) {
  const struct {
    const char* payload;
    const char* set;
  } cases[] = {
      {"\"ja\"", "ja"},       {"ja", "ja"},           {" \"en\"\n", "en"},   {"\"\"de\"\"", "de"},
      {"\"zh-TW\"", "zh-TW"}, {"\"ko\"", "ko"},       {"\"ar\"", "ar"},      {"\"es\"", "es"},
      {"\"ru\"", "ru"},       {"\"fr\"", "fr"},       {"\"zh-CN\"", "zh-CN"}, {"zh-CN", "zh-CN"},
      {"\"en-US\"", "zh-CN"}, {"\"EN\"", "zh-CN"},    {"\" en\"", "zh-CN"},  {"\"zh-tw\"", "zh-CN"},
      {"\"e\\\"n\"", "zh-CN"}, {"\"\"", "zh-CN"},     {"", "zh-CN"},         {"null", "zh-CN"},
      {"\"jap\"", "zh-CN"},
  };
  for (const auto& c : cases) {
    const auto texts = texts_of(tray::labels_for(tray::language_of(c.payload)));
    const auto& expected = expected_set(c.set);
    EXPECT_EQ(texts[0], expected.texts[0].first) << "payload [" << c.payload << "]";
  }
}

TEST(UnreadIcon, CountsPickTheirImage) {
  const struct {
    std::uint64_t count;
    std::size_t image;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {9, 9}, {10, 10}, {123, 10}, {std::numeric_limits<std::uint64_t>::max(), 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(tray::unread_image_index(c.count), c.image) << c.count;
    EXPECT_EQ(tray::unread_icon(c.count).rgba, tray::decode_tray_image(tray::unread_png(c.image)).rgba) << c.count;
  }
}

TEST(UnreadIcon, EachCallDecodesAFreshImage) {
  for (std::uint64_t count = 0; count <= 10; ++count) {
    const auto first = tray::unread_icon(count);
    const auto second = tray::unread_icon(count);
    EXPECT_EQ(first.width, 128u);
    EXPECT_EQ(first.height, 128u);
    ASSERT_EQ(first.rgba.size(), 65536u);
    EXPECT_EQ(first.rgba[3], 0) << "the corner is clear, " << count;
    EXPECT_EQ(first.rgba, second.rgba);
    EXPECT_NE(first.rgba.data(), second.rgba.data());
  }
  EXPECT_NE(tray::unread_icon(0).rgba, tray::unread_icon(1).rgba);
  EXPECT_NE(tray::unread_icon(9).rgba, tray::unread_icon(10).rgba);
}

TEST(UnreadIconDeathTest, BytesThatDoNotDecodeEndTheProcess) {
  const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_EXIT(tray::decode_tray_image(not_png), ::testing::ExitedWithCode(101), "托盘图标解析失败: ");
  // A PNG cut off after its header fails while the pixels are read.
  const auto png = tray::unread_png(0);
  const std::vector<std::uint8_t> cut(png.begin(), png.begin() + 64);
  EXPECT_EXIT(tray::decode_tray_image(cut), ::testing::ExitedWithCode(101), "托盘图标解析失败: ");
}

}  // namespace
