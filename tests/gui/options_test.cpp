// The options dialog: file-type rule, numeric field, OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "app/Utils.h"
#include "help/HtmlHelpAPI.h"
#include <QKeyEvent>
#include "search/FindFile.h"
#include "view/OptionsFormUnit.h"
#include "settings/Registry.h"
#include "settings/SettingsUnit.h"

namespace {

using Patterns = std::vector<std::string>;

// A settings object in place of the main window's, and a message hook that
// records the boxes shown.
class OptionsTest : public ::testing::Test {
 protected:
  // The fixture swaps in its own settings object before each test builds a form, and clears the
  // file-type mask so that only the bits a test sets are checked.
  void SetUp() override {
    settings_.FileTypes = 0;
    Settings = &settings_;
    // The hook answers Ok at once, so no box waits for a click; each test then checks the texts it
    // collected.
    SetMessageHook([this](TMsgKind, const QString& text) {
      messages_.push_back(text);
      return int(QMessageBox::Ok);
    });
  }
  // Clears the hook and the global pointer, because settings_ is destroyed with the fixture and
  // must not be reached afterwards.
  void TearDown() override {
    SetMessageHook({});
    Settings = nullptr;
  }
  TSettings settings_;
  TFindFile finder_;
  std::vector<QString> messages_;
};

// Showing the dialog applies the saved mask to the finder's filters before any button is pressed,
// and Cancel leaves them applied.
TEST_F(OptionsTest, ShowingAppliesTheSavedFileTypesEvenOnCancel) {
  settings_.FileTypes = (1u << itGIF) | (1u << itPNG);
  TOptionsForm form(nullptr, &finder_);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Options");
  EXPECT_EQ(form.PageControl->currentIndex(), 1);  // opens on "File Types"
  // Filters come out in the order of the type rows, GIF before PNG, whatever order the bits were
  // set in.
  EXPECT_EQ(finder_.Filters, (Patterns{"*.gif", "*.png"}));
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(&form, &f1);
  // F1 sent to the form opens the dialog's own help page.
  EXPECT_EQ(CurrentHelpPage(), "options.html");
  form.CancelButton->click();
  EXPECT_EQ(finder_.Filters, (Patterns{"*.gif", "*.png"}));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(OptionsTest, SelectAllAndDeselectAll) {
  settings_.FileTypes = 1u << itJPEG;
  TOptionsForm form(nullptr, &finder_);
  form.show();
  form.SelectAllButton->click();
  // Every type is checked, yet there are more patterns than rows, because some types carry several
  // patterns (JPEG three, HEIF three).
  EXPECT_EQ(finder_.Filters.size(), 37u);
  EXPECT_EQ(finder_.Filters.front(), "*.jpg");
  EXPECT_EQ(finder_.Filters.back(), "*.jxl");
  EXPECT_EQ(form.FileTypesListBox->count(), kImageFileTypeCount);
  EXPECT_EQ(form.FileTypesListBox->item(itHEIF)->text(), "HEIF Image (*.heic;*.heif;*.hif)");
  EXPECT_EQ(settings_.FileTypes, kAllImageFileTypes);

  // Clearing every row breaks the one-type rule, so one message is shown and row 0, JPEG, is
  // checked again on its own.
  form.DeselectAllButton->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "At least one file type should be selected.\r\nJPG format is now automatically selected.");
  EXPECT_EQ(finder_.Filters, (Patterns{"*.jpg", "*.jpeg", "*.jpe"}));
  EXPECT_EQ(settings_.FileTypes, 1u << itJPEG);
  for (int i = 0; i < form.FileTypesListBox->count(); ++i)
    EXPECT_EQ(form.FileTypesListBox->item(i)->checkState() == Qt::Checked, i == 0) << i;
}

TEST_F(OptionsTest, UncheckingTheLastRowKeepsJpeg) {
  settings_.FileTypes = 1u << itWBMP;
  TOptionsForm form(nullptr, &finder_);
  form.show();
  EXPECT_EQ(finder_.Filters, (Patterns{"*.wbmp"}));
  // Changing the row's check state directly, with no click, is enough to start the same rule.
  form.FileTypesListBox->item(itWBMP)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(finder_.Filters, (Patterns{"*.jpg", "*.jpeg", "*.jpe"}));
}

// Cases are stored value, text typed and value expected after OK: 30 is passed on while typing but
// raised to 50 on OK, a stored 120 is lowered to 100 even when nothing is typed, "abc" gives 50
// and 250 gives 100.
TEST_F(OptionsTest, NumericFieldClampsOnLeavingAndOnOk) {
  struct Case {
    int stored;
    QString typed;  // empty: nothing typed
    int saved;
  } cases[] = {{90, "30", 50}, {120, "", 100}, {90, "77", 77}, {90, "abc", 50}, {90, "250", 100}};
  for (const auto& c : cases) {
    settings_.Similarity = c.stored;
    TOptionsForm form(nullptr, &finder_);
    form.show();
    if (!c.typed.isEmpty()) {
      form.SimilaritySpinEdit->Edit()->setText(c.typed);
      // Typing passes the value on unchecked.
      if (c.typed == "30") {
        EXPECT_EQ(settings_.Similarity, 30);
      }
    }
    // The saved value must hold both in memory and in a freshly loaded settings object, so OK also
    // writes it to storage.
    form.OKButton->click();
    EXPECT_EQ(settings_.Similarity, c.saved) << c.typed.toStdString();
    TSettings reloaded;
    EXPECT_EQ(reloaded.Similarity, c.saved) << c.typed.toStdString();
  }
}

TEST_F(OptionsTest, CheckBoxesWriteAtOnceAndCancelDiscardsThem) {
  settings_.DeleteToRecycleBin = true;
  settings_.SaveSettings = true;
  settings_.Similarity = 80;
  settings_.FileTypes = 1u << itPNG;
  // Writes the starting values to storage first, so that the fresh object read after Cancel can
  // show nothing was written over them.
  settings_.Save();
  finder_.Filters = {"*.png"};
  TOptionsForm form(nullptr, &finder_);
  form.show();
  EXPECT_TRUE(form.DeleteToRecycleBin->isChecked());
  form.DeleteToRecycleBin->click();
  form.SaveSettingsOnExit->click();
  EXPECT_EQ(form.UseFingerprintCache->text(), "Use the fingerprint cache");
  EXPECT_TRUE(form.UseFingerprintCache->isChecked());
  form.UseFingerprintCache->click();
  // Every control change here reaches the settings at once, before either closing button is used.
  form.SimilaritySpinEdit->SetValue(60);
  form.SelectAllButton->click();
  EXPECT_FALSE(settings_.DeleteToRecycleBin);  // in effect at once
  EXPECT_FALSE(settings_.SaveSettings);
  EXPECT_FALSE(settings_.UseFingerprintCache);
  EXPECT_EQ(settings_.Similarity, 60);
  form.CancelButton->click();
  // Cancel puts everything back as the dialog found it, and writes nothing.
  EXPECT_TRUE(settings_.DeleteToRecycleBin);
  EXPECT_TRUE(settings_.SaveSettings);
  EXPECT_TRUE(settings_.UseFingerprintCache);
  EXPECT_EQ(settings_.Similarity, 80);
  EXPECT_EQ(settings_.FileTypes, 1u << itPNG);
  EXPECT_EQ(finder_.Filters, (std::vector<std::string>{"*.png"}));
  TSettings stored;
  EXPECT_TRUE(stored.DeleteToRecycleBin);
  EXPECT_TRUE(stored.SaveSettings);
}

// Folders, like the other options, are written to the settings as soon as they change, and Cancel
// brings back the list the dialog opened with.
TEST_F(OptionsTest, ReferenceFoldersAreAddedRemovedAndDiscardedByCancel) {
  settings_.ReferenceFolders = {"/photos/originals"};
  TOptionsForm form(nullptr, &finder_);
  form.show();
  ASSERT_EQ(form.ReferenceListBox->count(), 1);
  EXPECT_EQ(form.ReferenceListBox->item(0)->text(), "/photos/originals");
  // The browse hook returns the same folder on both clicks, and the second add must not add a
  // second copy.
  SetBrowseHook([](const QString&, const std::string&) { return std::string("/photos/scans"); });
  form.AddReferenceButton->click();
  form.AddReferenceButton->click();  // no second copy
  SetBrowseHook({});
  EXPECT_EQ(settings_.ReferenceFolders, (std::vector<std::string>{"/photos/originals", "/photos/scans"}));
  form.ReferenceListBox->setCurrentRow(0);
  form.RemoveReferenceButton->click();
  EXPECT_EQ(settings_.ReferenceFolders, (std::vector<std::string>{"/photos/scans"}));
  form.CancelButton->click();
  EXPECT_EQ(settings_.ReferenceFolders, (std::vector<std::string>{"/photos/originals"}));
}

TEST_F(OptionsTest, MatchingModeChoiceWritesAtOnceAndOkSavesIt) {
  struct Case {
    int stored;
    int shown;  // row of the choice
  } cases[] = {{7, 0}, {kMatchModeStandard, 0}, {kMatchModeStrict, 1}};  // the last leaves the standard mode stored
  for (const auto& c : cases) {
    // Cases: the stored 7 names no mode, so row 0 is shown and the standard mode is written back;
    // the standard mode shows row 0; the strict mode shows row 1.
    settings_.MatchMode = c.stored;
    TOptionsForm form(nullptr, &finder_);
    form.show();
    EXPECT_EQ(form.MatchModeComboBox->count(), 2);
    EXPECT_EQ(form.MatchModeComboBox->itemText(0), "Standard");
    EXPECT_EQ(form.MatchModeComboBox->itemText(1), "Strict");
    EXPECT_EQ(form.MatchModeComboBox->currentIndex(), c.shown) << c.stored;
    // A number that names no mode acts as the standard mode and is written back as it.
    EXPECT_EQ(settings_.MatchMode, c.shown == 1 ? kMatchModeStrict : kMatchModeStandard);
    const QString before = form.MatchModeHint->text();
    // Choosing the other row switches the stored mode at once and gives the hint a different,
    // non-empty text.
    form.MatchModeComboBox->setCurrentIndex(1 - c.shown);
    EXPECT_EQ(settings_.MatchMode, c.shown == 1 ? kMatchModeStandard : kMatchModeStrict);
    EXPECT_NE(form.MatchModeHint->text(), before);
    EXPECT_FALSE(form.MatchModeHint->text().isEmpty());
    form.OKButton->click();
    // A freshly loaded settings object must read the same mode, so OK writes the mode to storage.
    EXPECT_EQ(TSettings().MatchMode, settings_.MatchMode);
  }
}

// Each page is checked at a small and a large font, so a caption must fit its widget at both
// sizes.
TEST_F(OptionsTest, EveryCaptionShowsInFull) {
  for (int points : {9, 14}) {
    SCOPED_TRACE(points);
    TOptionsForm form(nullptr, &finder_);
    QFont font = form.font();
    font.setPointSize(points);
    form.setFont(font);
    form.show();
    for (int page = 0; page < form.PageControl->count(); ++page) {
      form.PageControl->setCurrentIndex(page);
      QApplication::processEvents();
      for (QWidget* w : form.findChildren<QWidget*>()) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        const bool caption = qobject_cast<QLabel*>(w) || (button && !button->text().isEmpty());
        // Only visible labels and buttons with text count; word-wrapped labels are skipped, since
        // their width may lawfully fall below their size hint.
        if (!caption || !w->isVisible() || (qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap()))
          continue;
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->metaObject()->className() << " "
                                                     << (qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                         : static_cast<QAbstractButton*>(w)->text()).toStdString();
      }
    }
    // The type list's horizontal scroll bar must not be turned off for good, so rows wider than
    // the list can still be scrolled into view.
    EXPECT_NE(form.FileTypesListBox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
}

}  // namespace
