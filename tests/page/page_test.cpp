#include "page_harness.h"
#include <gtest/gtest.h>
#include <chrono>
#include <iostream>
using namespace kaldo::pagetest;
TEST(Probe, Basics) {
  auto t0 = std::chrono::steady_clock::now();
  PageView page;
  auto opened = page.open({{"bridge", "present"}, {"commands", {{"get_shop_config", {{"kind", "resolve"}, {"value", nullptr}}}}}});
  ASSERT_TRUE(opened) << opened.error();
  auto t1 = std::chrono::steady_clock::now();
  std::cerr << "open ms " << std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count() << "\n";
  auto r = page.js("return [document.activeElement.id, document.hasFocus(), matchMedia('(prefers-color-scheme: dark)').matches, getComputedStyle(document.querySelector('.input-row')).borderColor, getComputedStyle(document.querySelector('.input-row')).boxShadow, document.title, __kaldoPageMock.calls, Object.getOwnPropertyNames(window).filter(n => !__kaldoPageMock.globalsAtStart.includes(n))]");
  ASSERT_TRUE(r) << r.error();
  std::cerr << r->dump() << "\n";
  auto k = page.type_text("abc.d");
  ASSERT_TRUE(k) << k.error();
  auto w = page.wait_for("document.getElementById('subdomain').value === 'abc.d'");
  EXPECT_TRUE(w) << w.error();
  ASSERT_TRUE(page.press_key(GDK_KEY_Return));
  auto w2 = page.wait_for("__kaldoPageMock.calls.length === 2");
  EXPECT_TRUE(w2) << w2.error();
  r = page.js("return [document.getElementById('message').textContent, document.getElementById('message').className, __kaldoPageMock.calls]");
  std::cerr << r->dump() << "\n";
  auto s = page.snapshot();
  ASSERT_TRUE(s) << s.error();
  std::cerr << s->width() << "x" << s->height() << "\n";
  (void)s->save_png(KALDO_PAGE_SHOT_DIR "/probe.png");
  auto t2 = std::chrono::steady_clock::now();
  std::cerr << "total ms " << std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t0).count() << "\n";
}
TEST(Probe, Reload) {
  PageView page;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto opened = page.open({{"bridge", "missing"}});
    ASSERT_TRUE(opened) << opened.error();
    auto r = page.js("return document.activeElement.id");
    auto t1 = std::chrono::steady_clock::now();
    std::cerr << "reopen ms " << std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count() << " " << r->dump() << "\n";
  }
}
TEST(Probe, Dark) {
  auto t0 = std::chrono::steady_clock::now();
  PageView page(ColorScheme::dark);
  auto opened = page.open({{"bridge", "missing"}});
  ASSERT_TRUE(opened) << opened.error();
  auto r = page.js("return [matchMedia('(prefers-color-scheme: dark)').matches, getComputedStyle(document.body).backgroundColor]");
  ASSERT_TRUE(r) << r.error();
  std::cerr << r->dump() << "\n";
  ASSERT_TRUE(page.click("#connect-btn"));
  auto w = page.wait_for("document.getElementById('message').textContent !== ''");
  EXPECT_TRUE(w) << w.error();
  auto s = page.snapshot();
  ASSERT_TRUE(s) << s.error();
  (void)s->save_png(KALDO_PAGE_SHOT_DIR "/probe-dark.png");
  auto t2 = std::chrono::steady_clock::now();
  std::cerr << "total ms " << std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t0).count() << "\n";
}
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) { std::cerr << "no display\n"; return 1; }
  }
  return RUN_ALL_TESTS();
}
