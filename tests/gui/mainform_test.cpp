// The main window: scanning a folder, browsing and marking the results,
// stopping, help, settings on close and deleting marked files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/MainUnit.h"
#include "app/Utils.h"
#include "controls/ButtonEd.h"
#include "controls/KelvaneStatusBar.h"
#include "finder/DFinder.h"
#include "finder/ScanJob.h"
#include "finder/Deletion.h"
#include "help/HtmlHelpAPI.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"
#include "settings/Registry.h"
#include "settings/SettingsUnit.h"
#include "tests/core/CliRun.h"
#include "tests/core/PpmFixture.h"
#include "tests/core/TempTree.h"
#include "view/ImageView.h"
#include "view/PreviewFormUnit.h"

namespace {

// One message caught by the hook, kept as its kind and its text so a test can check both what was
// said and how it was shown.
struct TShownMessage {
  TMsgKind Kind;
  QString Text;
};

// A main window with its compare window, looking for portable pixmaps, and
// every message box answered by `answer` and recorded.
class MainFormTest : public ::testing::Test {
 protected:
  // The hook is installed before the window is built, so no message box from the window ever opens
  // for real. A confirmation gets the current answer_, and every other kind gets Ok.
  void SetUp() override {
    SetMessageHook([this](TMsgKind kind, const QString& text) {
      messages_.push_back({kind, text});
      return int(kind == TMsgKind::Confirmation ? answer_ : QMessageBox::Ok);
    });
    form_ = std::make_unique<TMainForm>();
    // The compare window is parented to the main form and linked both ways: it reads rows from the
    // form, and the form drives it.
    preview_ = std::make_unique<TPreviewForm>(form_.get());
    preview_->SetSource(form_.get());
    form_->SetPreviewForm(preview_.get());
    // Settings is shared global state. Turning saving off keeps the tests' values out of the store
    // when the form closes, and the two marking flags fix which copies the scans below mark.
    Settings->SaveSettings = false;
    Settings->MarkSmallerDimImages = true;
    Settings->MarkSmallerFileSizeImages = true;
    Settings->Similarity = 90;
    // Only *.ppm files are scanned, so the pictures made by BlocksPpm and WavesPpm are the only
    // inputs unless a test changes the filter.
    form_->FileFinder()->Filters = {"*.ppm"};
    form_->show();
  }
  // The compare window goes before the form that parents it. The hook is cleared last, so no later
  // test calls a lambda that still holds this fixture.
  void TearDown() override {
    preview_.reset();
    form_.reset();
    SetMessageHook({});
  }
  // The tests read results straight after this returns, so the whole scan has to run inside
  // ActionStartScanExecute.
  void Scan(const std::string& folder) {
    Settings->ScanFolder = folder;
    form_->ActionStartScanExecute();
  }
  // Scans a folder holding two identical pictures of w x h.
  void ScanIdenticalPair(TTempTree& tree, int w, int h) {
    tree.Add("a.ppm", BlocksPpm(w, h));
    tree.Add("b.ppm", BlocksPpm(w, h));
    Scan(tree.Root());
  }
  // Returns -1 when no row's column 1 equals path exactly. A row labelled with a suffix, such as "
  // (look-alike)", matches only when the suffix is included in path.
  int RowOf(const std::string& path) const {
    for (int r = 0; r < form_->DupListView->topLevelItemCount(); ++r)
      if (form_->RowText(r, 1) == QString::fromStdString(path)) return r;
    return -1;
  }
  // Only confirmations are counted. Warnings and errors are left out.
  int Confirmations() const {
    int n = 0;
    for (const auto& m : messages_) n += m.Kind == TMsgKind::Confirmation;
    return n;
  }

  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TPreviewForm> preview_;
  std::vector<TShownMessage> messages_;
  int answer_ = QMessageBox::Yes;
};

// a and sub/b are identical 64x48 pictures, c is the same picture at 32x24, and other uses seed 7.
// The result is one group of three, and other is left out.
TEST_F(MainFormTest, ScanListsGroupsAndMarksTheLesserCopies) {
  TTempTree tree;
  const std::string a = tree.Add("a.ppm", BlocksPpm(64, 48));
  const std::string b = tree.Add("sub/b.ppm", BlocksPpm(64, 48));
  const std::string c = tree.Add("c.ppm", BlocksPpm(32, 24));
  tree.Add("other.ppm", BlocksPpm(64, 48, 7));
  Scan(tree.Root());

  ASSERT_EQ(form_->FilesListBox->count(), 1);
  const QString entry = form_->FilesListBox->item(0)->text();
  // The entry is numbered from 1 and names one file of the group. Either a or c is accepted.
  EXPECT_TRUE(entry == "1." + QString::fromStdString(a) || entry == "1." + QString::fromStdString(c)) << entry.toStdString();
  EXPECT_EQ(form_->DuplPanel->text(), "Images with duplicates: 1 files");
  EXPECT_TRUE(form_->StatusBar->PanelText(0).startsWith("Scan finished.")) << form_->StatusBar->PanelText(0).toStdString();
  EXPECT_EQ(form_->windowTitle(), TitleText());
  EXPECT_TRUE(form_->ActionDeleteSelected->isEnabled());
  EXPECT_TRUE(form_->ActionStartScan->isEnabled());
  EXPECT_FALSE(form_->ActionStopScan->isEnabled());

  // The first entry is shown: three rows, the smaller copy marked, selected
  // and compared with the original.
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 3);
  EXPECT_EQ(form_->RowText(RowOf(c), 2), "32x24");
  EXPECT_EQ(form_->RowText(RowOf(a), 2), "64x48");
  // With MarkSmallerDimImages on, only the 32x24 copy is checked. a and b, which have the same
  // size, both stay unchecked here.
  EXPECT_TRUE(form_->RowChecked(RowOf(c)));
  EXPECT_FALSE(form_->RowChecked(RowOf(a)));
  EXPECT_FALSE(form_->RowChecked(RowOf(b)));
  // The preview row follows the marked copy, so the first comparison shown is the original against
  // c.
  EXPECT_EQ(form_->PreviewSelectedRow(), RowOf(c));
  EXPECT_TRUE(form_->DupPanel->text().startsWith("Duplicate - ")) << form_->DupPanel->text().toStdString();
  EXPECT_TRUE(form_->DupPanel->text().endsWith("%"));
  EXPECT_TRUE(messages_.empty());
}

// XDG_CACHE_HOME points at a fresh temporary folder, so the fingerprint cache starts empty and
// belongs to this test alone. The old value is put back at the end.
TEST_F(MainFormTest, ScansUseTheFingerprintCacheAndReportABrokenOne) {
  TTempTree home;
  const QByteArray saved = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(home.Root()));
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(64, 48));
  tree.Add("b.ppm", BlocksPpm(32, 24));
  tree.Add("other.ppm", BlocksPpm(64, 48, 7));
  Settings->UseFingerprintCache = true;
  struct TCase {
    const char* Name;
    bool Use;
    bool Broken;
    int64_t Decoded;
  } cases[] = {
      {"empty cache", true, false, 3},
      {"filled cache", true, false, 0},
      {"cache turned off", false, false, 3},
      {"damaged cache", true, true, 3},
  };
  // The cases share one cache and run in order. The first scan decodes all 3 files and fills the
  // cache. The second reads all 3 from it. The third decodes all 3 because the cache is off. The
  // fourth finds the cache file overwritten with 3000 'x' bytes, so it decodes everything and
  // names the cache in its status line.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Settings->UseFingerprintCache = c.Use;
    if (c.Broken) home.Add("tarvelle/fingerprints.db", std::string(3000, 'x'));
    Scan(tree.Root());
    // DecodedFiles and CachedFiles always add up to the 3 files.
    EXPECT_EQ(form_->Finder()->DecodedFiles, c.Decoded);
    EXPECT_EQ(form_->Finder()->CachedFiles, 3 - c.Decoded);
    EXPECT_EQ(form_->FilesListBox->count(), 1);
    const QString status = form_->StatusBar->PanelText(0);
    EXPECT_TRUE(status.startsWith("Scan finished.")) << status.toStdString();
    EXPECT_EQ(status.contains("Fingerprint cache"), c.Broken) << status.toStdString();
  }
  EXPECT_TRUE(messages_.empty());
  // The cache setting is restored so later tests start with it on.
  Settings->UseFingerprintCache = true;
  qputenv("XDG_CACHE_HOME", saved);
}

TEST_F(MainFormTest, IdenticalCopyShowsOneHundredPercent) {
  TTempTree tree;
  ScanIdenticalPair(tree, 80, 60);
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 2);
  // Equal dimensions and sizes: the duplicate is marked, selected and shown.
  EXPECT_FALSE(form_->RowChecked(0));
  // Size and dimensions are equal, so neither decides. The second row is the one marked and shown.
  EXPECT_TRUE(form_->RowChecked(1));
  EXPECT_EQ(form_->PreviewSelectedRow(), 1);
  EXPECT_EQ(form_->DupPanel->text(), "Duplicate - 100.00%");
}

TEST_F(MainFormTest, ArrowKeysMoveThePreviewAsClicksDo) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(80, 60));
  tree.Add("b.ppm", BlocksPpm(40, 30));
  tree.Add("c.ppm", BlocksPpm(60, 45));
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 3);
  form_->DupListView->setFocus();
  std::vector<QString> byKey;
  // Two Up presses reach row 0, the original, and two Down presses then walk to row 2. The panel
  // text is recorded after each key, so byKey[1] belongs to row 0, byKey[2] to row 1 and byKey[3]
  // to row 2.
  for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(form_->DupListView, &press);
    byKey.push_back(form_->DupPanel->text());
  }
  EXPECT_EQ(form_->PreviewSelectedRow(), 2);
  // Row 0 compares the original with itself; rows 1 and 2 differ from it.
  EXPECT_EQ(byKey[1], "Duplicate - 100.00%");
  EXPECT_NE(byKey[2], byKey[1]);
  EXPECT_NE(byKey[3], byKey[2]);
  // Selecting a row and clicking must give the same text as the arrow key did, which is byKey[row
  // + 1] given the order above.
  for (int row : {1, 2}) {
    form_->PreviewSelectRow(row);
    form_->DupListViewClick();
    EXPECT_EQ(form_->DupPanel->text(), byKey[static_cast<size_t>(row) + 1]) << row;
  }
}

TEST_F(MainFormTest, MarksFromTheKeyboardTheEditMenuAndTheContextMenu) {
  TTempTree tree;
  const std::string big = tree.Add("a.ppm", BlocksPpm(80, 60));
  const std::string mid = tree.Add("b.ppm", BlocksPpm(60, 45));
  const std::string small = tree.Add("c.ppm", BlocksPpm(40, 30));
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 3);
  auto checks = [&] {
    std::vector<bool> v;
    for (const std::string& p : {big, mid, small}) v.push_back(form_->RowChecked(RowOf(p)));
    return v;
  };
  ASSERT_EQ(checks(), (std::vector<bool>{false, true, true}));

  // Space toggles the current row.
  form_->DupListView->setFocus();
  form_->PreviewSelectRow(RowOf(mid));
  // The event carries the text " " as well as the key code.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(form_->DupListView, &space);
  // Space unchecks the 60x45 copy and leaves the other two rows alone.
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, true}));

  // Unmark All clears every mark. With nothing marked, Delete Selected turns off.
  form_->ActionUnmarkAll->trigger();
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(form_->ActionDeleteSelected->isEnabled());
  // Invert Group flips all three rows, including the original.
  form_->ActionInvertGroup->trigger();
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, true}));
  // Mark Lesser goes back to marking every copy but the largest.
  form_->ActionMarkLesser->trigger();
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, true}));
  // Each check box must match the core's Marked flag, reached through the row's data index into
  // Images.
  for (const std::string& p : {big, mid, small})
    EXPECT_EQ(form_->Finder()->Images[static_cast<size_t>(form_->PreviewRowData(RowOf(p)))]->Marked,
              form_->RowChecked(RowOf(p)));

  // The context menu of a row: copy its path, unmark it, and mark all but
  // the largest again.
  auto choose = [&](const std::string& path, const QString& action) {
    // ShowListMenu does not return while the menu is open, so the action is picked from a
    // zero-delay timer that fires inside the menu's loop. Closing lastMenu_ lets ShowListMenu
    // return.
    QTimer::singleShot(0, [&, action] {
      ASSERT_NE(form_->lastMenu_, nullptr);
      for (QAction* a : form_->lastMenu_->actions())
        if (a->text() == action) a->trigger();
      form_->lastMenu_->close();
    });
    // The menu opens at the centre of the chosen row, so that row is the one the action applies
    // to.
    const QRect r = form_->DupListView->visualItemRect(form_->DupListView->topLevelItem(RowOf(path)));
    form_->ShowListMenu(form_->DupListView, r.center());
  };
  choose(small, "Copy Path");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(small));
  choose(small, "Unmark");
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, false}));
  // This marks the small copy again. The middle copy was already marked and stays so.
  choose(small, "Mark All but the Largest in This Group");
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, true}));
}

// Uses a real PNG pair. In strict mode, the copy turned 180 degrees is grouped and its label names
// the turn, while the original's label does not.
TEST_F(MainFormTest, StrictMatchingNamesHowACopyIsTurned) {
  TTempTree tree;
  auto fixture = [](const char* name) {
    // TARVELLE_FIXTURES is a folder path set at build time. The file is read whole, in binary.
    std::ifstream in(std::string(TARVELLE_FIXTURES) + "/strict/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  tree.Add("a.png", fixture("1-original.png"));
  tree.Add("b.png", fixture("3-rotated180.png"));
  form_->FileFinder()->Filters = {"*.png"};
  Settings->MatchMode = kMatchModeStrict;
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 2);
  EXPECT_FALSE(form_->RowText(0, 1).contains("rotated"));
  EXPECT_TRUE(form_->RowText(1, 1).endsWith(" (rotated 180°)")) << form_->RowText(1, 1).toStdString();

  // In standard mode, the same rotated pair is not grouped, so no entry appears.
  Settings->MatchMode = kMatchModeStandard;
  Scan(tree.Root());
  EXPECT_EQ(form_->FilesListBox->count(), 0);
}

// broken.ppm has a header but no pixel bytes. It is named in one warning after the scan, and the
// identical pair still forms its entry.
TEST_F(MainFormTest, UnreadableFilesAreListedAfterTheScan) {
  TTempTree tree;
  const std::string broken = tree.Add("broken.ppm", "P6\n40 30\n255\n");
  ScanIdenticalPair(tree, 40, 30);
  EXPECT_EQ(form_->FilesListBox->count(), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Kind, TMsgKind::Warning);
  EXPECT_TRUE(messages_[0].Text.contains(QString::fromStdString(broken))) << messages_[0].Text.toStdString();
}

// A folder made only of spaces counts as no folder. A path that does not exist is named in its
// error.
TEST_F(MainFormTest, FolderErrorsLeaveTheWindowIdle) {
  struct Case {
    std::string folder;
    QString message;
  } cases[] = {{"   ", "Select folder first!"},
               {"/no/such/folder", "Folder /no/such/folder doesn't exists!"}};
  // Messages are cleared for each case so exactly one error is seen per scan. The window must stay
  // idle: Start stays on and the title stays unchanged.
  for (const auto& c : cases) {
    messages_.clear();
    Scan(c.folder);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].Kind, TMsgKind::Error);
    EXPECT_EQ(messages_[0].Text, c.message);
    EXPECT_TRUE(form_->ActionStartScan->isEnabled());
    EXPECT_EQ(form_->windowTitle(), TitleText());
  }
}

// The four files form two pairs: a and b, and c and d with seed 7.
TEST_F(MainFormTest, AConfirmedStopListsTheGroupsFoundSoFarAndSaysSo) {
  struct TCase {
    const char* Phase;  // progress text the stop comes at
    int Position;
    const char* Status;
  };
  // Stopped at the second comparison row, the first row's group (a, b) was
  // found and the pair c, d was not; stopped while the third file is read,
  // the two files read so far are compared and grouped.
  for (const TCase& c : {TCase{"Comparing", 2, "Scan stopped. 4 files compared, 1 groups in "},
                         TCase{"Retreiving", 3, "Scan stopped. 2 files compared, 1 groups in "}}) {
    SCOPED_TRACE(c.Phase);
    TTempTree tree;
    tree.Add("a.ppm", BlocksPpm(40, 30));
    tree.Add("b.ppm", BlocksPpm(40, 30));
    tree.Add("c.ppm", BlocksPpm(40, 30, 7));
    tree.Add("d.ppm", BlocksPpm(40, 30, 7));
    // The form keeps one scan job across scans. Its progress callback is wrapped so Escape can be
    // pressed at a chosen report, after which the report is still passed on.
    TScanJob* job = form_->Job();
    auto original = job->OnProgress;
    bool stopped = false;
    job->OnProgress = [&](const std::string& text, int pos, int max) {
      // rfind(prefix, 0) == 0 tests whether the text starts with the phase. The stopped flag makes
      // sure Escape is sent only once.
      if (text.rfind(c.Phase, 0) == 0 && pos == c.Position && !stopped) {
        stopped = true;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        // Escape only sets StopAsked. The question itself is asked during the forwarded report
        // that follows, and the default Yes answer then stops the scan.
        QApplication::sendEvent(form_->FilesListBox, &esc);
        EXPECT_TRUE(form_->StopAsked);
      }
      original(text, pos, max);
    };
    messages_.clear();
    Scan(tree.Root());
    // The original callback is put back so the next case's scan reports normally.
    job->OnProgress = original;
    EXPECT_EQ(Confirmations(), 1);
    EXPECT_EQ(messages_[0].Text, "Do you want to stop the current operation?");
    EXPECT_EQ(form_->FilesListBox->count(), 1);
    // The status line reports what was compared before the stop: 4 files when stopped while
    // comparing, and 2 when stopped while the third file is read.
    EXPECT_TRUE(form_->StatusBar->PanelText(0).startsWith(c.Status)) << form_->StatusBar->PanelText(0).toStdString();
    EXPECT_TRUE(form_->ActionStartScan->isEnabled());
  }
}

// Another key pressed after Escape cancels the pending stop. The next report therefore asks
// nothing and shows its own text.
TEST_F(MainFormTest, EscapeThenAnotherKeyAsksNothing) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(form_->FilesListBox, &esc);
  QApplication::sendEvent(form_->FilesListBox, &a);
  form_->FinderProgress(form_.get(), "Comparing images... (1 / 2)", 1, 2);
  EXPECT_EQ(Confirmations(), 0);
  EXPECT_EQ(form_->StatusBar->PanelText(0), "Comparing images... (1 / 2)");

  // Escape alone asks; No lets the report show its own text.
  answer_ = QMessageBox::No;
  // Escape alone makes the next report ask. Answering No clears StopAsked and lets the report's
  // text through.
  QApplication::sendEvent(form_->FilesListBox, &esc);
  form_->FinderProgress(form_.get(), "Comparing images... (2 / 2)", 2, 2);
  EXPECT_EQ(Confirmations(), 1);
  EXPECT_FALSE(form_->StopAsked);
  EXPECT_EQ(form_->StatusBar->PanelText(0), "Comparing images... (2 / 2)");
}

// The x group holds one picture at three sizes, and the y pair is a different picture (seed 9),
// giving two entries.
TEST_F(MainFormTest, SortingComparesNumbersTogglesAndKeepsTheOriginalsColour) {
  TTempTree tree;
  tree.Add("x1.ppm", BlocksPpm(200, 200));  // 117.20 KB
  tree.Add("x2.ppm", BlocksPpm(100, 100));  // 29.31 KB
  tree.Add("x3.ppm", BlocksPpm(30, 30));    // 2.65 KB
  tree.Add("y1.ppm", BlocksPpm(60, 60, 9));
  tree.Add("y2.ppm", BlocksPpm(60, 60, 9));
  Scan(tree.Root());
  ASSERT_EQ(form_->FilesListBox->count(), 2);

  // Find the entry of the x group.
  int xEntry = form_->FilesListBox->item(0)->text().contains("/x") ? 0 : 1;
  // An entry names its group by path, so the entry containing "/x" belongs to the x group.
  form_->FilesListBox->setCurrentRow(xEntry);
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 3);
  auto column = [&](int c) {
    std::vector<QString> texts;
    for (int r = 0; r < 3; ++r) texts.push_back(form_->RowText(r, c));
    return texts;
  };
  // Sizes and dimensions sort by their numbers; a second click reverses,
  // and the header shows the order.
  form_->DupListViewColumnClick(3);
  EXPECT_EQ(form_->SortColumn, 3);
  // Sorting is by value, not text. Text order would put "117.20 KB" before "2.65 KB", and
  // "100x100" before "30x30" in column 2.
  EXPECT_EQ(column(3), (std::vector<QString>{"2.65 KB", "29.31 KB", "117.20 KB"}));
  EXPECT_EQ(form_->DupListView->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  form_->DupListViewColumnClick(3);
  EXPECT_EQ(column(3), (std::vector<QString>{"117.20 KB", "29.31 KB", "2.65 KB"}));
  EXPECT_EQ(form_->DupListView->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(form_->DupListView->header()->sortIndicatorSection(), 3);
  // A newly clicked column starts in ascending order.
  form_->DupListViewColumnClick(2);
  EXPECT_EQ(column(2), (std::vector<QString>{"30x30", "100x100", "200x200"}));

  // The original (200 x 200) is now the last row and keeps the original's
  // colour; the first row has the duplicates' colour.
  auto colourOf = [&](int row) {
    QStyleOptionViewItem o;
    TDupRowDelegate delegate;
    // The colour comes from the delegate for the row's model index, so it follows the row's role
    // and not its position after sorting.
    delegate.initStyleOption(&o, form_->DupListView->model()->index(row, 1));
    return o.palette.color(QPalette::Text);
  };
  EXPECT_EQ(colourOf(2), QColor(0x00, 0x80, 0x00));
  EXPECT_EQ(colourOf(0), QColor(0x80, 0x00, 0x00));

  // Uncheck the 30 x 30 copy, switch entries and come back.
  const int small = 0;
  ASSERT_TRUE(form_->RowChecked(small));
  // The mark is cleared through the preview interface. The entry is then switched away and back,
  // which rebuilds the rows, so the mark has to survive in the core and not only in the old row.
  form_->PreviewSetMark(form_->PreviewRowData(small), false);
  form_->FilesListBox->setCurrentRow(1 - xEntry);
  form_->FilesListBox->setCurrentRow(xEntry);
  // The 30x30 row is searched for, because the row order after the rebuild is not assumed.
  for (int r = 0; r < 3; ++r) {
    if (form_->RowText(r, 2) == "30x30") {
      EXPECT_FALSE(form_->RowChecked(r));
    }
  }
}

// Two moves a pixel apart over the same entry must set the hint only once.
TEST_F(MainFormTest, HintShowsTheEntryUnderThePointerOnce) {
  TTempTree tree;
  ScanIdenticalPair(tree, 40, 30);
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  const QPoint at = form_->FilesListBox->visualItemRect(form_->FilesListBox->item(0)).center();
  for (int i = 0; i < 2; ++i) {
    // The local position is in viewport coordinates, and the global position is mapped from the
    // same point.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(i, 0)), QPointF(form_->FilesListBox->viewport()->mapToGlobal(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form_->FilesListBox->viewport(), &move);
  }
  EXPECT_EQ(form_->HintsSet(), 1);
  EXPECT_EQ(form_->FilesListBox->toolTip(), form_->FilesListBox->item(0)->text());
}

// F1 on the results list opens the results page, and the Help menu opens the index page.
TEST_F(MainFormTest, HelpTopicsAndNewScan) {
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(form_->DupListView, &f1);
  EXPECT_EQ(CurrentHelpPage(), "results.html");
  form_->MenuHelpHelp->trigger();
  EXPECT_EQ(CurrentHelpPage(), "index.html");

  TTempTree tree;
  ScanIdenticalPair(tree, 40, 30);
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  // New Scan empties both lists and turns off Delete Selected.
  form_->ActionNewScan->trigger();
  EXPECT_EQ(form_->FilesListBox->count(), 0);
  EXPECT_EQ(form_->DupListView->topLevelItemCount(), 0);
  EXPECT_FALSE(form_->ActionDeleteSelected->isEnabled());
}

// Each round first saves Similarity 90, then sets it to 77 and closes the form. A fresh TSettings
// reads the store back and finds 77 only when saving on close was on.
TEST_F(MainFormTest, SettingsAreSavedOnCloseOnlyWhenAsked) {
  for (bool save : {false, true}) {
    Settings->Similarity = 90;
    Settings->Save();
    Settings->Similarity = 77;
    Settings->SaveSettings = save;
    form_->close();
    TSettings stored;
    EXPECT_EQ(stored.Similarity, save ? 77 : 90);
    stored.SaveSettings = false;
    stored.Save();
    // TearDown and SetUp are called directly so the next round starts with a new form and compare
    // window.
    TearDown();
    SetUp();
  }
}

// Six files alternate between two pictures (seed i % 2), giving two groups of three. The first
// progress report closes the window in the middle of the scan.
TEST_F(MainFormTest, ClosingDuringAScanWindsItDownFirst) {
  TTempTree tree;
  for (int i = 0; i < 6; ++i) tree.Add("f" + std::to_string(i) + ".ppm", BlocksPpm(40, 30, i % 2));
  TScanJob* job = form_->Job();
  auto original = job->OnProgress;
  bool closed = false;
  job->OnProgress = [&](const std::string& text, int pos, int max) {
    if (!closed) {
      closed = true;
      answer_ = QMessageBox::No;  // the close is granted even so
      form_->close();
      // The finder must still exist while its own report is being handled. The scan winds down
      // afterwards, so the window is hidden, the list is empty, and no scan is running once events
      // are processed.
      EXPECT_NE(form_->Finder(), nullptr);
    }
    original(text, pos, max);
  };
  Scan(tree.Root());
  job->OnProgress = original;
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->FilesListBox->count(), 0);
  QApplication::processEvents();
  EXPECT_FALSE(form_->Scanning());
}

// Moves a file into a temporary trash folder; the file named "stuck.ppm"
// cannot go to the trash.
std::string gTrash;
// Returns false for stuck.ppm without touching it. Any other file is renamed into gTrash under its
// own file name, and a rename error also gives false.
bool FakeTrash(const std::string& path) {
  if (path.ends_with("stuck.ppm")) return false;
  std::error_code ec;
  std::filesystem::rename(path, gTrash + "/" + std::filesystem::path(path).filename().string(), ec);
  return !ec;
}

// keep is the 64x48 original, small and stuck are smaller copies of it and come marked, and other
// is an unrelated picture.
TEST_F(MainFormTest, DeleteSelectedRemovesOnlyMarkedFilesAndListsEachOutcome) {
  TTempTree tree;
  TTempTree trash;
  gTrash = trash.Root();
  // Trash requests go to FakeTrash until the nullptr at the end restores the default.
  SetTrashFunction(&FakeTrash);
  const std::string keep = tree.Add("keep.ppm", BlocksPpm(64, 48));
  const std::string small = tree.Add("sub/small.ppm", BlocksPpm(32, 24));
  const std::string stuck = tree.Add("sub/stuck.ppm", BlocksPpm(16, 12));
  const std::string other = tree.Add("other.ppm", BlocksPpm(64, 48, 3));
  Settings->DeleteToRecycleBin = true;
  Scan(tree.Root());
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  messages_.clear();
  form_->ActionDeleteSelected->trigger();
  ASSERT_GE(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Kind, TMsgKind::Confirmation);
  // The question counts the 2 marked files.
  EXPECT_TRUE(messages_[0].Text.contains("2")) << messages_[0].Text.toStdString();

  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(small));
  EXPECT_TRUE(std::filesystem::exists(trash.Path("small.ppm")));
  EXPECT_TRUE(std::filesystem::exists(stuck));  // the trash failed: kept, not deleted
  // After deleting, the window switches to the delete panel, which lists each file with " - " and
  // its outcome.
  EXPECT_EQ(form_->Panels->currentWidget(), form_->DeletePanel);
  std::set<QString> lines;
  for (int i = 0; i < form_->DeleteListBox->count(); ++i) lines.insert(form_->DeleteListBox->item(i)->text());
  EXPECT_TRUE(lines.count(QString::fromStdString(small) + " - " + DeleteOutcomeText(TDeleteOutcome::Trashed)));
  // The stuck line only has to start with its outcome, so it may carry more detail after it.
  bool stuckListed = false;
  for (const QString& l : lines)
    stuckListed |= l.startsWith(QString::fromStdString(stuck) + " - " + DeleteOutcomeText(TDeleteOutcome::TrashFailed));
  EXPECT_TRUE(stuckListed);
  // The New Scan button brings back the main panel.
  form_->NewScanButton->click();
  EXPECT_EQ(form_->Panels->currentWidget(), form_->MainPanel);
  SetTrashFunction(nullptr);
}

TEST_F(MainFormTest, NothingIsDeletedThatTheUserCannotSee) {
  TTempTree tree;
  TTempTree trash;
  gTrash = trash.Root();
  SetTrashFunction(&FakeTrash);
  tree.Add("keep.ppm", BlocksPpm(64, 48));
  const std::string small = tree.Add("small.ppm", BlocksPpm(32, 24));
  Settings->DeleteToRecycleBin = true;
  Scan(tree.Root());
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  EXPECT_TRUE(form_->ActionDeleteSelected->isEnabled());
  EXPECT_TRUE(form_->DeleteAllButton->isEnabled());

  // Unticking the only mark leaves nothing to delete.
  const int row = RowOf(small);
  ASSERT_GE(row, 0);
  // Unticking through the tree item itself reaches the marks, so Delete Selected turns off at once
  // and comes back when the box is ticked again.
  form_->DupListView->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(form_->ActionDeleteSelected->isEnabled());
  form_->DupListView->topLevelItem(row)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(form_->ActionDeleteSelected->isEnabled());
  form_->ActionDeleteSelected->trigger();
  ASSERT_EQ(form_->Panels->currentWidget(), form_->DeletePanel);
  // On the delete panel, both delete controls stay off.
  EXPECT_FALSE(form_->ActionDeleteSelected->isEnabled());
  EXPECT_FALSE(form_->DeleteAllButton->isEnabled());

  // A new scan from the list of deleted files shows its results, with the
  // marks it set, in front before anything can be deleted.
  tree.Add("copy.ppm", BlocksPpm(16, 12));
  // copy.ppm, a new 16x12 copy, makes the group marked again. Scanning from the delete panel has
  // to bring the results panel to the front.
  Scan(tree.Root());
  EXPECT_EQ(form_->Panels->currentWidget(), form_->MainPanel);
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  EXPECT_TRUE(form_->ActionDeleteSelected->isEnabled());

  // Deleting for good names the files and does not take Yes for granted.
  Settings->DeleteToRecycleBin = false;
  // With the trash off, the question says "permanently" and names copy.ppm. Answering No leaves
  // the file in place.
  messages_.clear();
  answer_ = QMessageBox::No;
  form_->ActionDeleteSelected->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].Text.contains("permanently"));
  EXPECT_TRUE(messages_[0].Text.contains(QString::fromStdString(tree.Path("copy.ppm"))))
      << messages_[0].Text.toStdString();
  EXPECT_TRUE(std::filesystem::exists(tree.Path("copy.ppm")));
  SetTrashFunction(nullptr);
}

// An empty config folder means nothing is stored, so the filters cover every image file type.
// Saving is turned off so this form writes nothing.
TEST(MainFormStore, AFreshInstallScansEveryFileType) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  TTempTree config;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Root()));
  {
    TMainForm form;
    EXPECT_EQ(form.FileFinder()->Filters, PatternsForFileTypes(kAllImageFileTypes));
    Settings->SaveSettings = false;
  }
  qputenv("XDG_CONFIG_HOME", saved);
}

// Ctrl+X in the folder box closes the window instead of cutting the selected text, so the text
// stays as it was.
TEST_F(MainFormTest, CtrlXClosesTheWindowEvenFromTheFolderBox) {
  form_->ScanFolder->setText("/some/folder");
  form_->ScanFolder->selectAll();
  form_->ScanFolder->setFocus();
  QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, "\x18");
  QApplication::sendEvent(form_->ScanFolder, &cut);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->ScanFolder->text(), "/some/folder");
}

// The window has a range of widths and a maximize button, and its size is restored from a
// temporary store.
TEST(MainFormStore, TheWindowIsResizableAndKeepsItsSizeBetweenRuns) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  TTempTree config;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Root()));
  {
    TMainForm form;
    EXPECT_LT(form.minimumWidth(), form.maximumWidth());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    form.show();
    form.resize(1100, 760);
    QApplication::processEvents();
    // The lists and pictures take the room.
    EXPECT_GT(form.DupListView->width(), 441);
    EXPECT_GT(form.ImageView1->height(), 136);
    // Shared evenly (a pixel apart at most: the pictures are stretched to
    // the smaller of the two).
    EXPECT_LE(std::abs(form.ImageView1->width() - form.ImageView2->width()), 1);
    // Saving is turned on only for this close, so the second form reads 1100x760 back from the
    // store.
    Settings->SaveSettings = true;
    form.close();
  }
  {
    TMainForm form;
    EXPECT_EQ(form.size(), QSize(1100, 760));
    Settings->SaveSettings = false;
  }
  qputenv("XDG_CONFIG_HOME", saved);
}

TEST(MainFormStore, AStoreInAPipesPlaceIsLeftAloneAndNamedOnce) {
  // The window must neither block reading the pipe nor replace it.
  const std::string file = RegistryStoreFile();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::filesystem::remove(file);
  // Nothing writes to the FIFO, so opening it for reading would block. The window must see that
  // the path is not a regular file and say so in the status line.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    TMainForm form;
    EXPECT_EQ(form.StatusBar->PanelText(0),
              "Settings will not be saved: " + QString::fromStdString(file) + " is not a regular file.");
    Settings->SaveSettings = true;
    form.close();
  }
  struct stat st {};
  // lstat does not follow links, so this checks that the path itself is still a FIFO after a close
  // with saving on.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::filesystem::remove(file);
}

// target already holds a different small.ppm, which must survive.
TEST_F(MainFormTest, MoveMarkedToPutsTheMarkedFilesIntoAChosenFolder) {
  TTempTree tree, target;
  tree.Add("keep.ppm", BlocksPpm(64, 48));
  const std::string small = tree.Add("small.ppm", BlocksPpm(32, 24));
  target.Add("small.ppm", "someone else's file");
  Scan(tree.Root());
  ASSERT_TRUE(form_->ActionMoveMarked->isEnabled());
  // The browse hook answers with target in place of a folder dialog and is cleared straight after.
  SetBrowseHook([&](const QString&, const std::string&) { return target.Root(); });
  form_->ActionMoveMarked->trigger();
  SetBrowseHook({});
  EXPECT_FALSE(std::filesystem::exists(small));
  // The clash is resolved by renaming the moved file to "small (2).ppm" rather than overwriting.
  EXPECT_TRUE(std::filesystem::exists(target.Path("small (2).ppm")));
  std::ifstream kept(target.Path("small.ppm"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's file");
  EXPECT_EQ(form_->Panels->currentWidget(), form_->DeletePanel);
  EXPECT_EQ(form_->DeleteHeader->text(), "Moved files:");
  ASSERT_GE(form_->DeleteListBox->count(), 1);
  EXPECT_EQ(form_->DeleteListBox->item(0)->text(),
            QString::fromStdString(small) + " - moved to " + QString::fromStdString(target.Path("small (2).ppm")));
  // With no marks left after the move, Move Marked turns off.
  EXPECT_FALSE(form_->ActionMoveMarked->isEnabled());
}

// The window's JSON export must equal, byte for byte, what the command-line scan prints for the
// same folder. The CSV is checked row by row.
TEST_F(MainFormTest, ExportWritesTheCommandLinesJsonOrACsvRowPerFile) {
  TTempTree tree, out;
  tree.Add("a.ppm", BlocksPpm(64, 48));
  tree.Add("b,c.ppm", BlocksPpm(32, 24));
  tree.Add("other.ppm", BlocksPpm(64, 48, 7));
  Scan(tree.Root());
  ASSERT_TRUE(form_->ActionExport->isEnabled());
  auto exportTo = [&](const std::string& name) {
    SetSaveFileHook([&](const QString&, const QString&) { return out.Path(name); });
    form_->ActionExport->trigger();
    SetSaveFileHook({});
    std::ifstream in(out.Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // RunCli runs the command-line tool with "scan --format json" on the same tree.
  const TCliRun cli = RunCli({"scan", "--format", "json", tree.Root()});
  ASSERT_EQ(cli.Status, 0);
  EXPECT_EQ(exportTo("r.json"), cli.Out);
  const std::string csv = exportTo("r.csv");
  // The name with a comma is quoted; the duplicate's similarity is the
  // scan's own, the original has none.
  const std::string head = "group,role,path,width,height,size,similarity,marked\n"
                           "1,original," + tree.Path("a.ppm") + ",64,48," + std::to_string(BlocksPpm(64, 48).size()) +
                           ",,false\n"
                           "1,duplicate,\"" + tree.Path("b,c.ppm") + "\",32,24," +
                           std::to_string(BlocksPpm(32, 24).size()) + ",";
  // head stops just before the duplicate's similarity, and the file must end with that row's
  // marked column.
  ASSERT_EQ(csv.substr(0, head.size()), head);
  ASSERT_TRUE(csv.ends_with(",true\n"));
  // The similarity lies between head and the final 6 characters ",true\n". It is compared exactly
  // with the core's value, so the CSV must carry every digit needed to read it back unchanged.
  const double similarity = std::stod(csv.substr(head.size(), csv.size() - head.size() - 6));
  EXPECT_EQ(similarity, form_->Finder()->Images[1]->Similarity);
}

TEST_F(MainFormTest, AReferenceCopyIsLockedAndItsCopiesAreMarked) {
  TTempTree tree;
  tree.Add("originals/small.ppm", BlocksPpm(32, 24));
  const std::string big = tree.Add("big.ppm", BlocksPpm(64, 48));
  // The scan reaches the reference copy through a folder link that sorts
  // first, so the list names it by the link's path.
  std::filesystem::create_directory_symlink(tree.Path("originals"), tree.Path("a_alias"));
  const std::string reference = tree.Path("a_alias/small.ppm");
  // The reference folder is named by its real path, while the scan lists the file through the
  // link. Only the real path is set, yet the row seen through the link must still be treated as
  // the reference copy.
  Settings->ReferenceFolders = {tree.Path("originals")};
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 2);
  // The smaller picture would be marked; as the reference copy it is kept
  // and the larger copy is marked.
  QTreeWidgetItem* ref = form_->DupListView->topLevelItem(RowOf(reference));
  EXPECT_FALSE(form_->RowChecked(RowOf(reference)));
  EXPECT_TRUE(form_->RowChecked(RowOf(big)));
  // The reference row has no check box, shows an icon and carries the reference tooltip.
  EXPECT_FALSE(ref->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(ref->icon(0).isNull());
  EXPECT_EQ(ref->toolTip(0), kReferenceTip);
  // Nothing marks it: the Edit menu, the context menu (whose item is shown
  // but not available, saying why) and Visual Compare's box.
  form_->ActionInvertGroup->trigger();
  // Invert Group passes the reference row by and unchecks big. The second Invert Group checks big
  // again.
  EXPECT_FALSE(form_->RowChecked(RowOf(reference)));
  EXPECT_FALSE(form_->RowChecked(RowOf(big)));
  form_->ActionInvertGroup->trigger();
  QAction* mark = nullptr;
  // The context menu shows Mark greyed out with the reason as its tooltip. Triggering it anyway
  // changes nothing.
  QTimer::singleShot(0, [&] {
    ASSERT_NE(form_->lastMenu_, nullptr);
    for (QAction* a : form_->lastMenu_->actions())
      if (a->text() == "Mark") {
        EXPECT_FALSE(a->isEnabled());
        EXPECT_EQ(a->toolTip(), kReferenceTip);
        a->trigger();
        mark = a;
      }
    form_->lastMenu_->close();
  });
  form_->ShowListMenu(form_->DupListView, form_->DupListView->visualItemRect(ref).center());
  EXPECT_NE(mark, nullptr);
  EXPECT_FALSE(form_->RowChecked(RowOf(reference)));
  form_->PreviewSelectRow(RowOf(reference));
  // In the compare window, the duplicate box is disabled for the reference row, and clicking it
  // changes nothing. PreviewSetMark returns false for that row but works for big.
  ASSERT_TRUE(preview_->Prepare(RowOf(reference)));
  EXPECT_FALSE(preview_->DuplicateChk->isEnabled());
  EXPECT_EQ(preview_->DuplicateChk->toolTip(), kReferenceTip);
  preview_->DuplicateChk->click();
  EXPECT_FALSE(form_->RowChecked(RowOf(reference)));
  EXPECT_FALSE(form_->PreviewSetMark(form_->PreviewRowData(RowOf(reference)), true));
  form_->PreviewSelectRow(RowOf(big));
  ASSERT_TRUE(preview_->Prepare(RowOf(big)));
  EXPECT_TRUE(preview_->DuplicateChk->isEnabled());
  // A mark set behind the core's back is still passed by when deleting.
  form_->Finder()->Images[static_cast<size_t>(form_->PreviewRowData(RowOf(reference)))]->Marked = true;
  // The core's Marked flag is set directly, yet deleting for good still skips the reference file
  // and removes big.
  Settings->DeleteToRecycleBin = false;
  form_->ActionDeleteSelected->trigger();
  EXPECT_TRUE(std::filesystem::exists(tree.Path("originals/small.ppm")));
  EXPECT_FALSE(std::filesystem::exists(big));
  Settings->ReferenceFolders.clear();
}

// n0 and n0_copy are one pattern at two sizes, and n1 is a different pattern of the same size as
// the copy.
TEST_F(MainFormTest, ALookAlikeIsLabelledAndNotMarked) {
  TTempTree tree;
  tree.Add("n0.ppm", WavesPpm(128, 96, 1, 0, 40, 18));
  const std::string copy = tree.Add("n0_copy.ppm", WavesPpm(64, 48, 1, 0, 40, 18));
  const std::string other = tree.Add("n1.ppm", WavesPpm(64, 48, 1, 1, 40, 18));
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 3);
  // The scaled copy comes marked. n1 joins the group labelled as a look-alike, with the look-alike
  // tooltip, and stays unmarked.
  EXPECT_TRUE(form_->RowChecked(RowOf(copy)));
  const int row = RowOf(other + " (look-alike)");
  ASSERT_GE(row, 0);
  EXPECT_FALSE(form_->RowChecked(row));
  EXPECT_TRUE(form_->DupListView->topLevelItem(row)->toolTip(1).endsWith(kLookAlikeTip));
  // Marked by hand, it stays marked.
  form_->PreviewSetMark(form_->PreviewRowData(row), true);
  // A look-alike marked by hand stays marked.
  EXPECT_TRUE(form_->RowChecked(row));
}

// The reference folder "Originals" does not exist, so the scan asks first.
TEST_F(MainFormTest, AMissingReferenceFolderIsAskedAboutBeforeTheScan) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(64, 48));
  tree.Add("b.ppm", BlocksPpm(32, 24));
  Settings->ReferenceFolders = {tree.Path("Originals")};
  Settings->ScanFolder = tree.Root();
  // Answering No cancels the scan before anything is listed.
  answer_ = QMessageBox::No;
  form_->ActionStartScanExecute();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Kind, TMsgKind::Confirmation);
  EXPECT_EQ(messages_[0].Text, "Reference folder '" + QString::fromStdString(tree.Path("Originals")) +
                                     "' does not exist.\n\nNo file is protected by it. Scan anyway?");
  EXPECT_EQ(form_->FilesListBox->count(), 0);
  Settings->ReferenceFolders.clear();
}

// The double-click opens the compare window and does not return until it closes, so a zero-delay
// timer reads its title and closes it.
TEST_F(MainFormTest, DoubleClickOpensTheCompareWindowAtTheRow) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(64, 48));
  tree.Add("b.ppm", BlocksPpm(32, 24));
  Scan(tree.Root());
  ASSERT_EQ(form_->DupListView->topLevelItemCount(), 2);
  QString caption;
  QTimer::singleShot(0, [&] {
    caption = preview_->windowTitle();
    preview_->close();
  });
  form_->ImageView2DblClick();
  EXPECT_TRUE(caption.startsWith("Visual Compare - ")) << caption.toStdString();
}

}  // namespace

// Picture i is (100 - 4i) x (75 - 3i), so p00 is 100x75 and p12 is 52x39. p00 is the largest and
// the other 12 come marked.
TEST_F(MainFormTest, TheQuestionsNameTheFilesAndSayWhatAGroupWouldKeep) {
  TTempTree tree, target;
  // One group of 13 pictures, the first the largest: 12 come marked.
  std::vector<std::string> files;
  for (int i = 0; i < 13; ++i) {
    // The zero padding makes p00 to p12 sort in index order, which is the order the question lists
    // them in.
    const std::string name = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ppm";
    files.push_back(tree.Add(name, BlocksPpm(100 - 4 * i, 75 - 3 * i)));
  }
  Scan(tree.Root());
  ASSERT_EQ(form_->FilesListBox->count(), 1);
  // 12 marked files: every file except p00.
  ASSERT_EQ(form_->Job()->MarkedFiles().size(), 12u);
  auto names = [&](size_t first, size_t count) {
    QString s;
    for (size_t i = first; i < first + count; ++i) s += "\n" + QString::fromStdString(files[i]);
    return s;
  };
  // Sets the core's Marked flag directly, found by matching the path in FileNames.
  auto mark = [&](const std::string& path, bool on) {
    for (size_t k = 0; k < form_->Finder()->FileNames.size(); ++k)
      if (form_->Finder()->FileNames[k] == path) form_->Finder()->Images[k]->Marked = on;
  };
  // Returns an empty string when no question was asked, so a missing question fails the comparison
  // instead of reading past the end.
  auto ask = [&](QAction* action) {
    messages_.clear();
    action->trigger();
    EXPECT_EQ(messages_.size(), 1u);
    return messages_.empty() ? QString() : messages_[0].Text;
  };
  const QString all = "\n\nAll 13 files of one group are marked: no copy of this picture will be left.";
  const QString original = "\n\nThe original of one group is marked: only its unmarked duplicates will be left.";
  answer_ = QMessageBox::No;
  SetBrowseHook([&](const QString&, const std::string&) { return target.Root(); });
  const QString to = QString::fromStdString(target.Root());

  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    QAction* Action;
    QString Question;
  };
  // Each Prepare builds on the one before. First trash is on; then move; then p00 is marked too,
  // making all 13; then permanent deletion; then move; then copy keeping folders, with no warning
  // since a copy removes nothing; and last p12 is unmarked, leaving the original marked. Ten names
  // are listed and the rest counted: 12 - 10 = 2 and 13 - 10 = 3.
  const std::vector<TCase> cases = {
      {"trash, ten names and the rest counted", [&] { Settings->DeleteToRecycleBin = true; },
       form_->ActionDeleteSelected,
       "Move the 12 marked file(s) to the trash?\n" + names(1, 10) + "\n... and 2 more."},
      {"move", [] {}, form_->ActionMoveMarked, "Move the 12 marked file(s) to " + to + "?\n" + names(1, 10) +
                                                   "\n... and 2 more."},
      {"every file marked, trash", [&] { mark(files[0], true); }, form_->ActionDeleteSelected,
       "Move the 13 marked file(s) to the trash?\n" + names(0, 10) + "\n... and 3 more." + all},
      {"every file marked, permanently", [&] { Settings->DeleteToRecycleBin = false; }, form_->ActionDeleteSelected,
       "Delete the 13 marked file(s) permanently? This cannot be undone.\n" + names(0, 10) + "\n... and 3 more." + all},
      {"every file marked, move", [] {}, form_->ActionMoveMarked,
       "Move the 13 marked file(s) to " + to + "?\n" + names(0, 10) + "\n... and 3 more." + all},
      // A copy takes nothing away.
      {"every file marked, copy keeping the folders", [&] { form_->ActionKeepStructure->setChecked(true); },
       form_->ActionCopyMarked,
       "Copy the 13 marked file(s) to " + to + ", keeping the folder structure?\n" + names(0, 10) +
           "\n... and 3 more."},
      {"original marked, move keeping the folders", [&] { mark(files[12], false); }, form_->ActionMoveMarked,
       "Move the 12 marked file(s) to " + to + ", keeping the folder structure?\n" + names(0, 10) +
           "\n... and 2 more." + original},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    EXPECT_EQ(ask(c.Action), c.Question);
  }
  SetBrowseHook({});
  form_->ActionKeepStructure->setChecked(false);
  // No was the answer every time.
  for (const std::string& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // No was the answer every time, so every file remains and target stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(target.Root()));
}

TEST_F(MainFormTest, MoveAndCopyMarkedToTakeOnlyAFolderOutsideTheScannedOne) {
  TTempTree tree, target;
  tree.Add("keep.ppm", BlocksPpm(64, 48));
  const std::string small = tree.Add("sub/small.ppm", BlocksPpm(32, 24));
  const std::string plain = target.Add("plain.txt", "a file");
  // The link sits in target but points at tree/sub. Its path looks outside the scanned folder
  // until the link is followed.
  std::filesystem::create_symlink(tree.Path("sub"), target.Path("link-to-sub"));
  Scan(tree.Root());
  ASSERT_TRUE(form_->ActionCopyMarked->isEnabled());
  std::string chosen, started;
  // The hook records the folder the picker starts in and answers with chosen.
  SetBrowseHook([&](const QString&, const std::string& initial) {
    started = initial;
    return chosen;
  });
  // The picker never starts in the scanned folder, and what lies in it, by
  // any path, is refused before anything is asked.
  struct TCase {
    std::string Chosen;
    QString Error;
  };
  const QString inside = " is inside the scanned folder: choose a folder outside it.";
  // The cases are the scanned root, a subfolder with a trailing slash, the link, a plain file and
  // a missing path. Each is refused with one error before any question is asked.
  const std::vector<TCase> cases = {
      {tree.Root(), "The folder " + QString::fromStdString(tree.Root()) + inside},
      {tree.Path("sub/"), "The folder " + QString::fromStdString(tree.Path("sub/")) + inside},
      {target.Path("link-to-sub"), "The folder " + QString::fromStdString(target.Path("link-to-sub")) + inside},
      {plain, QString::fromStdString(plain) + " is not a folder."},
      {target.Path("gone"), "The folder " + QString::fromStdString(target.Path("gone")) + " does not exist."},
  };
  for (QAction* action : {form_->ActionMoveMarked, form_->ActionCopyMarked}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Chosen);
      chosen = c.Chosen;
      messages_.clear();
      action->trigger();
      // The picker never starts in the scanned folder.
      EXPECT_NE(started, tree.Root());
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].Kind, TMsgKind::Error);
      EXPECT_EQ(messages_[0].Text, c.Error);
      // After each refusal, the window stays on the main panel and small.ppm stays where it is.
      EXPECT_EQ(form_->Panels->currentWidget(), form_->MainPanel);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(small));

  // A copy keeping the folder structure: the file stays, and stays marked.
  chosen = target.Root();
  // Keeping the folder structure puts small.ppm under target/sub, the same place relative to the
  // scanned root.
  form_->ActionKeepStructure->setChecked(true);
  form_->ActionCopyMarked->trigger();
  form_->ActionKeepStructure->setChecked(false);
  EXPECT_TRUE(std::filesystem::exists(small));
  EXPECT_TRUE(std::filesystem::exists(target.Path("sub/small.ppm")));
  EXPECT_EQ(form_->DeleteHeader->text(), "Copied files:");
  // The list shows one line per copied file, then a summary line.
  ASSERT_EQ(form_->DeleteListBox->count(), 2);
  EXPECT_EQ(form_->DeleteListBox->item(0)->text(),
            QString::fromStdString(small) + " - copied to " + QString::fromStdString(target.Path("sub/small.ppm")));
  EXPECT_EQ(form_->DeleteListBox->item(1)->text(), "1 of 1 marked file(s) copied.");
  // A copy leaves the mark in place.
  EXPECT_EQ(form_->Job()->MarkedFiles().size(), 1u);
  // The next picker starts where the files went.
  form_->ActionNewScan->trigger();
  // After New Scan and a fresh scan, the picker starts in the folder the files last went to.
  Scan(tree.Root());
  chosen.clear();
  form_->ActionMoveMarked->trigger();
  EXPECT_EQ(started, target.Root());
  SetBrowseHook({});
}
