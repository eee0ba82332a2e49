// The named-bitmap cache: 256 entries of a name and a bitmap, matched in order by exact
// (case-sensitive) name. Every picture of the toolkit and the panel comes from here; a cached
// bitmap belongs to the cache and is deleted only when the classes are unregistered.
#include "toolkit_internal.h"

BitmapCacheEntry BitmapCache[BITMAP_CACHE_SIZE];

namespace {

// Names longer than an entry holds are refused: they are never cut (a cut name could match
// another resource's entry) and never kept outside the table.
bool FitsEntry(const WCHAR *name) {
  int n = 0;
  while (name[n] != 0) {
    if (++n >= BITMAP_CACHE_NAME_CHARS) return false;
  }
  return true;
}

BitmapCacheEntry *FindByName(const WCHAR *name) {
  for (BitmapCacheEntry &entry : BitmapCache) {
    if (lstrcmpW(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

BitmapCacheEntry *FirstFree() {
  for (BitmapCacheEntry &entry : BitmapCache) {
    if (!entry.bitmap) return &entry;
  }
  return nullptr;
}

void Store(BitmapCacheEntry *entry, const WCHAR *name, HBITMAP bitmap) {
  tyx::CopyTextCut(entry->name, BITMAP_CACHE_NAME_CHARS, name);
  entry->bitmap = bitmap;
}

// The common lookup: a hit returns the entry's bitmap (null included); a miss loads into the
// first free entry, or gives null when every entry holds a bitmap.
template <class Load> HBITMAP Lookup(const WCHAR *name, Load load) {
  if (!name || !FitsEntry(name)) return nullptr;
  if (BitmapCacheEntry *hit = FindByName(name)) return hit->bitmap;
  BitmapCacheEntry *entry = FirstFree();
  if (!entry) return nullptr;
  HBITMAP bitmap = load();
  Store(entry, name, bitmap);
  return bitmap;
}

HBITMAP LoadFromFile(HINSTANCE instance, const WCHAR *path) {
  return static_cast<HBITMAP>(LoadImageW(instance, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

} // namespace

HBITMAP LoadCachedBitmap(HINSTANCE instance, const WCHAR *name) {
  return Lookup(name, [&] {
    HBITMAP bitmap = LoadBitmapW(instance, name);
    if (!bitmap) MessageBoxW(nullptr, name, TEXT("NotFound"), MB_OK);
    return bitmap;
  });
}

HBITMAP LoadCachedBitmapFile(HINSTANCE instance, const WCHAR *path) {
  return Lookup(path, [&] { return LoadFromFile(instance, path); });
}

HBITMAP LoadCachedBmpFile(HINSTANCE instance, const WCHAR *baseName) {
  if (!baseName) return nullptr;
  WCHAR file[BITMAP_CACHE_NAME_CHARS + 4];
  int n = 0;
  while (baseName[n] != 0) {
    if (n >= BITMAP_CACHE_NAME_CHARS) return nullptr;
    file[n] = baseName[n];
    ++n;
  }
  const WCHAR extension[] = TEXT(".bmp");
  for (int i = 0; i < 5; ++i) file[n + i] = extension[i];
  return Lookup(file, [&] { return LoadFromFile(instance, file); });
}

void ClearBitmapCache() {
  for (BitmapCacheEntry &entry : BitmapCache) {
    entry.name[0] = 0;
    entry.bitmap = nullptr;
  }
}

void FreeBitmapCache() {
  for (BitmapCacheEntry &entry : BitmapCache) {
    if (entry.bitmap) DeleteObject(entry.bitmap);
    entry.bitmap = nullptr;
    entry.name[0] = 0;
  }
}
