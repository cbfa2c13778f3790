// The automatic marking of the lesser copies in a group.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "finder/DFinder.h"
#include "finder/Marking.h"
#include "TempTree.h"

namespace {

struct TPic {
  int Width, Height;
  int64_t Size;
};

// Record 0 is the original, the others its duplicates; returns the marks.
std::vector<bool> Mark(const std::vector<TPic>& pics, TMarkingRules rules, bool originalMarkedBefore = false) {
  std::vector<std::unique_ptr<TDImage>> images;
  for (const TPic& p : pics) {
    auto r = std::make_unique<TDImage>(static_cast<int32_t>(images.size()));
    r->Width = p.Width;
    r->Height = p.Height;
    r->FileSize = p.Size;
    if (!images.empty()) images[0]->AddDuplicate(r->Index);
    images.push_back(std::move(r));
  }
  images[0]->Marked = originalMarkedBefore;
  ApplyMarkingRules(images, *images[0], rules);
  std::vector<bool> marks;
  for (const auto& r : images) marks.push_back(r->Marked);
  return marks;
}

TEST(Marking, MarksTheLesserCopies) {
  const TMarkingRules both;
  const TMarkingRules dimOnly{true, false};
  const TMarkingRules sizeOnly{false, true};
  const TMarkingRules none{false, false};
  struct TCase {
    const char* Name;
    std::vector<TPic> Pics;
    TMarkingRules Rules;
    std::vector<bool> Expected;
  };
  const std::vector<TCase> cases = {
      {"not all dimensions equal: by area", {{800, 600, 1}, {800, 600, 9}, {640, 480, 9}}, both,
       {false, false, true}},
      {"equal dimensions: by size", {{10, 10, 100 << 10}, {10, 10, 120 << 10}, {10, 10, 90 << 10}}, both,
       {true, false, true}},
      {"equal dimensions and size: the duplicate", {{10, 10, 500}, {10, 10, 500}}, both, {false, true}},
      {"equal area, other shape: neither", {{640, 480, 1}, {480, 640, 2}}, both, {false, false}},
      {"a larger duplicate marks the original", {{640, 480, 9}, {800, 600, 1}}, both, {true, false}},
      // Areas past 32 bits: 65536 x 65536 must not wrap to 0.
      {"huge area", {{65536, 65536, 1}, {100, 100, 9}}, both, {false, true}},
      {"size rule off, equal dimensions", {{10, 10, 9}, {10, 10, 1}}, dimOnly, {false, false}},
      {"size rule off, other dimensions", {{20, 10, 1}, {10, 10, 9}}, dimOnly, {false, true}},
      {"dimension rule off, other dimensions", {{20, 10, 9}, {10, 10, 1}}, sizeOnly, {false, false}},
      {"both off", {{20, 10, 9}, {10, 10, 1}}, none, {false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Mark(c.Pics, c.Rules), c.Expected);
  }
}

TEST(Marking, ClearsTheOriginalsMarkFirst) {
  EXPECT_EQ(Mark({{10, 10, 5}, {10, 10, 5}}, TMarkingRules{}, true), (std::vector<bool>{false, true}));
  EXPECT_EQ(Mark({{10, 10, 5}, {10, 10, 5}}, TMarkingRules{false, false}, true), (std::vector<bool>{false, false}));
}

TEST(Marking, AppliesToEveryGroupOfAFinder) {
  TDFinder finder;
  for (int i = 0; i < 4; ++i) {
    finder.Images.push_back(std::make_unique<TDImage>(i));
    finder.Images.back()->Width = finder.Images.back()->Height = 10;
    finder.Images.back()->FileSize = 10 - i;
  }
  finder.Images[0]->AddDuplicate(2);
  finder.Images[1]->AddDuplicate(3);
  ApplyMarkingRules(finder, TMarkingRules{});
  std::vector<bool> marks;
  for (const auto& r : finder.Images) marks.push_back(r->Marked);
  EXPECT_EQ(marks, (std::vector<bool>{false, false, true, true}));
}

// A finder over real files: group 0 (ref/a.jpg with pics/b.jpg and
// pics/c.jpg) and group 3 (pics/d.jpg with pics/e.jpg), all 10 x 10, file
// sizes falling so that the rules mark every duplicate.
struct TRefFixture {
  TTempTree tree{"ref/a.jpg", "pics/b.jpg", "pics/c.jpg", "pics/d.jpg", "pics/e.jpg"};
  TDFinder finder;
  TRefFixture() {
    for (const char* name : {"ref/a.jpg", "pics/b.jpg", "pics/c.jpg", "pics/d.jpg", "pics/e.jpg"})
      finder.FileNames.push_back(tree.Path(name));
    for (int i = 0; i < 5; ++i) {
      finder.Images.push_back(std::make_unique<TDImage>(i));
      finder.Images.back()->Width = finder.Images.back()->Height = 10;
      finder.Images.back()->FileSize = 10 - i;
    }
    finder.Images[0]->AddDuplicate(1);
    finder.Images[0]->AddDuplicate(2);
    finder.Images[3]->AddDuplicate(4);
  }
  std::vector<bool> Marks(const std::vector<std::string>& folders) {
    FlagReferenceFiles(finder, TReferenceFolders(folders));
    UnmarkAll(finder);
    ApplyMarkingRules(finder, TMarkingRules{});
    KeepReferenceCopies(finder);
    std::vector<bool> marks;
    for (const auto& r : finder.Images) marks.push_back(r->Marked);
    return marks;
  }
};

TEST(Marking, ReferenceFoldersKeepTheirCopiesAndMarkTheOthers) {
  struct TCase {
    std::vector<std::string> Folders;  // relative to the tree
    std::vector<bool> Marks;
  };
  const std::vector<TCase> cases = {
      {{}, {false, true, true, false, true}},
      {{"ref"}, {false, true, true, false, true}},
      {{"ref/"}, {false, true, true, false, true}},
      // The duplicates are reference copies: they are kept and the original
      // is marked; a group wholly in reference folders keeps everything.
      {{"pics"}, {true, false, false, false, false}},
      // Names that only begin like a file's folder hold none of its files.
      {{"re", "pics/b.jpg"}, {false, true, true, false, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Folders));
    TRefFixture f;
    std::vector<std::string> folders;
    for (const std::string& rel : c.Folders) folders.push_back(f.tree.Path(rel));
    EXPECT_EQ(f.Marks(folders), c.Marks);
  }
}

TEST(Marking, AReferenceFolderIsKnownByWhereItIsNotByItsSpelling) {
  // Every path below reaches ref/a.jpg; each must be a reference file, and
  // pics/b.jpg never.
  TTempTree tree{"ref/a.jpg", "pics/b.jpg"};
  std::filesystem::create_directory_symlink(tree.Path("ref"), tree.Path("pics/a_alias"));
  const std::string linkedRoot = tree.Root() + "-link";
  std::filesystem::create_directory_symlink(tree.Root(), linkedRoot);
  std::filesystem::create_symlink(tree.Path("ref/a.jpg"), tree.Path("pics/file_link.jpg"));
  struct TSpelling {
    std::string Folder, File;
  };
  const std::vector<TSpelling> spellings = {
      {tree.Path("ref"), tree.Path("pics/a_alias/a.jpg")},      // a folder link inside the scan
      {tree.Path("ref"), linkedRoot + "/ref/a.jpg"},            // a scan through a linked root
      {linkedRoot + "/ref", tree.Path("ref/a.jpg")},            // the folder given through the link
      {tree.Path("pics/a_alias"), tree.Path("ref/a.jpg")},      // the folder given as the link inside
      {tree.Root() + "//ref//", tree.Root() + "//ref//a.jpg"},  // doubled slashes
      {tree.Root() + "/./pics/../ref/.", tree.Path("./ref/./a.jpg")},
      {tree.Path("ref/"), tree.Path("pics/file_link.jpg")},     // a file link to a reference file
  };
  for (const TSpelling& s : spellings) {
    SCOPED_TRACE(s.Folder + " / " + s.File);
    const TReferenceFolders refs({s.Folder});
    EXPECT_TRUE(refs.Problems().empty());
    EXPECT_TRUE(refs.Contains(s.File));
    EXPECT_FALSE(refs.Contains(tree.Path("pics/b.jpg")));
    EXPECT_FALSE(refs.Contains(linkedRoot + "/pics/b.jpg"));
  }
  std::filesystem::remove(linkedRoot);

  // Folders that are not there, or are files, protect nothing and say so.
  const TReferenceFolders missing({tree.Path("nowhere"), tree.Path("pics/b.jpg"), tree.Path("ref")});
  ASSERT_EQ(missing.Problems().size(), 2u);
  EXPECT_NE(missing.Problems()[0].find("does not exist"), std::string::npos);
  EXPECT_NE(missing.Problems()[1].find("is not a folder"), std::string::npos);
  EXPECT_TRUE(missing.Contains(tree.Path("ref/a.jpg")));
}

TEST(Marking, EditsByHandNeverMarkAReferenceFile) {
  TRefFixture f;
  f.Marks({f.tree.Path("ref")});
  EXPECT_FALSE(SetMark(f.finder, 0, true));
  EXPECT_FALSE(f.finder.Images[0]->Marked);
  EXPECT_TRUE(SetMark(f.finder, 1, false));
  EXPECT_FALSE(SetMark(f.finder, 99, true));
  InvertGroupMarks(f.finder, 0);
  EXPECT_EQ((std::vector<bool>{f.finder.Images[0]->Marked, f.finder.Images[1]->Marked, f.finder.Images[2]->Marked}),
            (std::vector<bool>{false, true, false}));
  // The largest file is the reference one; the others are marked.
  MarkAllButLargest(f.finder, 0);
  EXPECT_EQ((std::vector<bool>{f.finder.Images[0]->Marked, f.finder.Images[1]->Marked, f.finder.Images[2]->Marked}),
            (std::vector<bool>{false, true, true}));
  UnmarkAll(f.finder);
  for (const auto& r : f.finder.Images) EXPECT_FALSE(r->Marked);
}

TEST(Marking, LookAlikesAreNeverMarkedAutomatically) {
  // Original 0 with a smaller copy (1), a smaller look-alike (2) and a
  // larger look-alike (3): only the copy is marked, and the larger
  // look-alike does not make the original a lesser copy.
  std::vector<std::unique_ptr<TDImage>> images;
  const int sizes[4][2] = {{100, 100}, {50, 50}, {40, 40}, {400, 400}};
  for (int i = 0; i < 4; ++i) {
    images.push_back(std::make_unique<TDImage>(i));
    images.back()->Width = sizes[i][0];
    images.back()->Height = sizes[i][1];
    images.back()->FileSize = 1000;
    if (i) images[0]->AddDuplicate(i);
  }
  images[2]->LookAlike = images[3]->LookAlike = true;
  ApplyMarkingRules(images, *images[0], TMarkingRules{});
  EXPECT_EQ((std::vector<bool>{images[0]->Marked, images[1]->Marked, images[2]->Marked, images[3]->Marked}),
            (std::vector<bool>{false, true, false, false}));
  // With only look-alikes beside it, nothing in the group is marked, even
  // when one of them lies in a reference folder.
  images[1]->LookAlike = true;
  images[1]->Marked = false;
  images[3]->Reference = true;
  ApplyMarkingRules(images, *images[0], TMarkingRules{});
  for (const auto& r : images) EXPECT_FALSE(r->Marked);
}

}  // namespace

namespace {

TEST(Marking, NoAutomaticRuleMarksEveryFileOfAGroupOrAProtectedOne) {
  // Many small groups with sizes drawn from a few values (so that ties,
  // turned and equal pictures all occur) and random look-alike and
  // reference flags, under every combination of the rules.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    TDFinder finder;
    const int n = 2 + static_cast<int>(next(5));
    for (int i = 0; i < n; ++i) {
      auto r = std::make_unique<TDImage>(i);
      const int dims[3][2] = {{40, 30}, {30, 40}, {80, 60}};
      const int d = static_cast<int>(next(3));
      r->Width = dims[d][0];
      r->Height = dims[d][1];
      r->FileSize = 100 + next(3);
      r->LookAlike = i > 0 && next(4) == 0;
      r->Reference = next(5) == 0;
      finder.FileNames.push_back("f" + std::to_string(i));
      finder.Images.push_back(std::move(r));
      if (i > 0) finder.Images[0]->AddDuplicate(i);
    }
    const TMarkingRules rules{next(2) == 0, next(2) == 0};
    ApplyMarkingRules(finder, rules);
    KeepReferenceCopies(finder);
    int marked = 0;
    for (const auto& r : finder.Images) {
      SCOPED_TRACE(trial);
      marked += r->Marked;
      EXPECT_FALSE(r->Marked && (r->LookAlike || r->Reference));
    }
    EXPECT_LT(marked, n) << "trial " << trial;
  }
}

}  // namespace
