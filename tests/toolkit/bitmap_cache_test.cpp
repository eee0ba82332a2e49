// The named-bitmap cache's matching rules: exact names in entry order, failed loads that keep
// their entry until another new name takes it, the full-cache rule and the life cycle.
#include "toolkit_fixture.h"


namespace toolkit_test {
namespace {

// The tests work on the one global BitmapCache, so those that count entries or fill it free it
// first. Their bodies run as lambdas inside InApp, where a failed ASSERT leaves only the lambda.
class BitmapCacheTest : public ToolkitTest {
protected:
  static int UsedEntries() {
    int used = 0;
    // An entry counts as used once its name has a first character, even if its load failed and it
    // holds no bitmap.
    for (const BitmapCacheEntry &e : BitmapCache) used += e.name[0] != 0;
    return used;
  }
  // The n-th spelling of a name by the case of its letters (n < 2^letters).
  static WString Spelling(const WString &name, unsigned n) {
    // Each letter A to Z takes the lowest remaining bit of n, and a set bit makes it lower case;
    // underscores take no bit. IDB_MUTE_OFF has ten letters, so 1024 spellings. For n = 200 bits
    // 3, 6 and 7 are set, which gives IDB_mUTe_oFF.
    WString s = name;
    for (WCHAR &c : s) {
      if (c < 'A' || c > 'Z') continue;
      if (n & 1) c = static_cast<WCHAR>(c - 'A' + 'a');
      n >>= 1;
    }
    return s;
  }
};

TEST_F(BitmapCacheTest, MatchingRules) {
  InApp([&] {
    FreeBitmapCache();
    // The background may itself be a bitmap from the cache, so no handle from before the freeing
    // is left set.
    SetPanelBackground(nullptr);
    TakeMessageBoxes();
    HBITMAP mute = nullptr;
    // The rows form one sequence, each starting from the cache the previous one left. The failed
    // IDB_NOT_THERE raises the count to 3, IDB_MUTE_OFF reuses that entry and keeps it at 3, and
    // asking for the missing name again needs a fourth.
    struct Step {
      const WCHAR *name;
      enum { NEW_BITMAP, SAME_AS_MUTE, NULL_RESULT } result;
      int usedAfter;
      int boxes;
      const char *why;
    } steps[] = {
        {nullptr, Step::NULL_RESULT, 0, 0, "null name: nothing"},
        {TEXT(""), Step::NULL_RESULT, 0, 0, "empty name matches the first never-used entry"},
        {TEXT("IDB_MUTE_ON"), Step::NEW_BITMAP, 1, 0, "first request loads"},
        {TEXT("IDB_MUTE_ON"), Step::SAME_AS_MUTE, 1, 0, "second request shares the handle"},
        {TEXT("idb_mute_on"), Step::NEW_BITMAP, 2, 0, "another spelling is another name"},
        {TEXT("IDB_NOT_THERE"), Step::NULL_RESULT, 3, 1, "missing resource: NotFound once"},
        {TEXT("IDB_NOT_THERE"), Step::NULL_RESULT, 3, 0, "found again: null, no second box"},
        {TEXT("IDB_MUTE_OFF"), Step::NEW_BITMAP, 3, 0, "a new name takes the failed entry"},
        {TEXT("IDB_NOT_THERE"), Step::NULL_RESULT, 4, 1, "asked again: loads again, shows again"},
        {TEXT("IDB_A_NAME_LONGER_THAN_AN_ENTRY_HOLDS"), Step::NULL_RESULT, 4, 0, "over-long name refused"},
    };
    for (const Step &s : steps) {
      HBITMAP got = LoadCachedBitmap(instance(), s.name);
      switch (s.result) {
      case Step::NEW_BITMAP:
        EXPECT_NE(got, nullptr) << s.why;
        EXPECT_NE(got, mute) << s.why;
        // Only the first bitmap is kept, so later new ones are compared with IDB_MUTE_ON's handle.
        if (!mute) mute = got;
        break;
      case Step::SAME_AS_MUTE: EXPECT_EQ(got, mute) << s.why; break;
      case Step::NULL_RESULT: EXPECT_EQ(got, nullptr) << s.why; break;
      }
      EXPECT_EQ(UsedEntries(), s.usedAfter) << s.why;
      // Taking the boxes after each step also empties the list, so a box is charged to the step
      // that showed it.
      std::vector<Box> boxes = TakeMessageBoxes();
      ASSERT_EQ(static_cast<int>(boxes.size()), s.boxes) << s.why;
      for (const Box &b : boxes) {
        EXPECT_EQ(b.text, TEXT("IDB_NOT_THERE"));
        EXPECT_EQ(b.caption, TEXT("NotFound"));
        EXPECT_EQ(b.type, static_cast<UINT>(MB_OK));
      }
    }
  });
}

TEST_F(BitmapCacheTest, FullCacheReturnsNullWithoutLoadingOrAsking) {
  InApp([&] {
    FreeBitmapCache();
    SetPanelBackground(nullptr);
    // Resource names match in any case while the cache compares them exactly, so one picture fills
    // every entry under different spellings.
    for (unsigned n = 0; n < BITMAP_CACHE_SIZE; ++n)
      ASSERT_NE(LoadCachedBitmap(instance(), Spelling(TEXT("IDB_MUTE_OFF"), n).c_str()), nullptr) << n;
    // Counted once the cache is full, so a bitmap loaded for a refused name and then leaked would
    // show as an extra object.
    DWORD objects = GdiObjects();
    TakeMessageBoxes();
    EXPECT_EQ(LoadCachedBitmap(instance(), TEXT("IDB_MUTE_ON")), nullptr);
    // A load attempt for this missing resource would show the NotFound box, so the empty list
    // below proves that none was made.
    EXPECT_EQ(LoadCachedBitmap(instance(), TEXT("IDB_NOT_THERE")), nullptr);
    EXPECT_TRUE(TakeMessageBoxes().empty());
    EXPECT_EQ(GdiObjects(), objects);
    // Names already there are still found.
    EXPECT_NE(LoadCachedBitmap(instance(), Spelling(TEXT("IDB_MUTE_OFF"), 200).c_str()), nullptr);
  });
}

TEST_F(BitmapCacheTest, UnregisteringDeletesEveryHandedOutBitmapAndEmptiesTheCache) {
  InApp([&] {
    HBITMAP first = LoadCachedBitmap(instance(), TEXT("IDB_FADER_ON"));
    ASSERT_NE(first, nullptr);
    BITMAP info;
    UnregisterTyxClasses();
    // GetObjectW returns 0 for a handle that no longer exists, which shows the bitmap was deleted
    // and not just forgotten.
    EXPECT_EQ(GetObjectW(first, sizeof(info), &info), 0);
    EXPECT_EQ(UsedEntries(), 0);
    RegisterTyxClasses(instance());
    HBITMAP again = LoadCachedBitmap(instance(), TEXT("IDB_FADER_ON"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetObjectW(again, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 33);
    // Unregistering deleted the cached bitmaps, so the background is set to a live handle from the
    // refilled cache.
    SetPanelBackground(LoadCachedBitmap(instance(), TEXT("IDB_BACK2")));
  });
}

TEST_F(BitmapCacheTest, ThePanelsPicturesHaveTheSizesThePanelUses) {
  InApp([&] {
    struct Size {
      const WCHAR *name;
      int w, h;
    } sizes[] = {{TEXT("IDB_BACK1"), 575, 283}, {TEXT("IDB_BACK2"), 575, 283}, {TEXT("IDB_FADER_OFF"), 16, 33},
                 {TEXT("IDB_FADER_ON"), 16, 33}, {TEXT("IDB_PEAK_IN"), 11, 119}, {TEXT("IDB_PEAK_OUT"), 9, 143},
                 {TEXT("NR_F"), 310, 219}, {TEXT("NR_JAK_N"), 10, 10}, {TEXT("NR_JAK_F"), 10, 10},
                 {TEXT("NR_BTN_F"), 25, 14}, {TEXT("NR_BTN_N"), 25, 14}, {TEXT("IDB_MUTE_ON"), 18, 16},
                 {TEXT("IDB_MUTE_OFF"), 18, 16}, {TEXT("IDB_MIC_STATUS"), 42, 20}, {TEXT("IDB_LINE_STATUS"), 42, 20},
                 {TEXT("IDB_HIZ_STATUS"), 42, 20}, {TEXT("IDB_PHONO_STATUS"), 42, 20}, {TEXT("IDB_MIC_48_STATUS"), 42, 20}};
    for (const Size &s : sizes) {
      HBITMAP b = LoadCachedBitmap(instance(), s.name);
      BITMAP info;
      // This also catches a failed load: GetObjectW returns 0 for a null handle, and the ASSERT
      // stops before info is read uninitialised.
      ASSERT_EQ(GetObjectW(b, sizeof(info), &info), static_cast<int>(sizeof(info)));
      EXPECT_EQ(info.bmWidth, s.w);
      EXPECT_EQ(info.bmHeight, s.h);
    }
    EXPECT_NE(LoadIconW(instance(), MAKEINTRESOURCEW(113)), nullptr);
    EXPECT_NE(LoadIconW(instance(), MAKEINTRESOURCEW(129)), nullptr);
    EXPECT_TRUE(TakeMessageBoxes().empty());
  });
}

// Controls are cut from whichever panel picture is set when they are made; the two pictures
// must agree under every control of the strips.
TEST_F(BitmapCacheTest, BothPanelPicturesAgreeUnderEveryControl) {
  InApp([&] {
    HBITMAP one = LoadCachedBitmap(instance(), TEXT("IDB_BACK1"));
    HBITMAP two = LoadCachedBitmap(instance(), TEXT("IDB_BACK2"));
    auto pixels = [](HBITMAP b) {
      std::vector<DWORD> px(575 * 283);
      BITMAPINFO bi = {};
      bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
      bi.bmiHeader.biWidth = 575;
      // A negative height asks for rows from the top down, so pixel (i, j) is at j * 575 + i. At
      // 32 bits a pixel the rows need no padding.
      bi.bmiHeader.biHeight = -283;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      HDC dc = GetDC(nullptr);
      GetDIBits(dc, b, 0, 283, px.data(), &bi, DIB_RGB_COLORS);
      ReleaseDC(nullptr, dc);
      return px;
    };
    std::vector<DWORD> a = pixels(one), b = pixels(two);
    // The left and top edges of the eight strips. The first two start lower but are shorter, so
    // all end at the same row: 83 + 153 = 59 + 177 = 236.
    const int xs[8] = {25, 90, 167, 232, 309, 374, 439, 516}, ys[8] = {83, 83, 59, 59, 59, 59, 59, 59};
    int differing = 0, total = 0;
    for (int s = 0; s < 8; ++s) {
      int x = xs[s], y = ys[s], h = s < 2 ? 153 : 177;
      // Right and bottom edges are exclusive. For the first strip (x 25, y 83, h 153) the second
      // rectangle covers columns 25 to 58 and rows 83 to 235. Across all strips the rectangles
      // stay within columns 15 to 560 and rows 35 to 274, inside the 575 x 283 picture.
      RECT rects[] = {{x - 4, y - 24, x + 38, y - 4}, {x, y, x + 34, y + h}, {x - 3, y + h + 1, x + 34, y + h + 15},
                      {x + 8, y + h + 23, x + 26, y + h + 39}, {x - 10, y + 17, x + 1, y + 17 + 143},
                      {x + 34, y + 17, x + 45, y + 17 + 143}};
      for (const RECT &r : rects)
        for (int j = r.top; j < r.bottom; ++j)
          for (int i = r.left; i < r.right; ++i, ++total) differing += a[j * 575 + i] != b[j * 575 + i];
    }
    // Guards against rectangles that come out empty and compare nothing; these cover 84848 pixels,
    // counting overlaps twice.
    EXPECT_GT(total, 50000);
    EXPECT_EQ(differing, 0);
    // If both names gave the same picture, the comparison above would pass without proving
    // anything.
    int anywhere = 0;
    for (size_t i = 0; i < a.size(); ++i) anywhere += a[i] != b[i];
    EXPECT_GT(anywhere, 0); // they do differ elsewhere
  });
}

} // namespace
} // namespace toolkit_test
