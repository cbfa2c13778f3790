/*
 * Builds the Options dialog: a Settings page, a File Types check list and a Reference Folders
 * list, plus a small numeric field with arrow buttons used for the similarity. Each control writes
 * straight into the shared Settings object as it changes, and the file-type list also replaces the
 * file finder's patterns. Every showing reloads the controls from Settings and keeps a copy of
 * Settings and the patterns; Cancel, Escape and the close box put that copy back, while OK writes
 * Settings to the store. settingRows_ holds off the file-type rule while code sets many rows at
 * once.
 */
#include "view/OptionsFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Utils.h"
#include "help/HtmlHelpViewer.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"
#include "settings/SettingsUnit.h"

namespace {
// ShowHelpContext turns this number into the options page, as the shell test checks.
constexpr long kOptionsHelpContext = 1011;

// The matching modes in the order of the choice (the order of their stored
// numbers), each with its one-line explanation.
struct TMatchModeRow {
  const char* Caption;
  const char* Hint;
};
// The array index is the combo index: MatchModeComboBoxChange stores index 1 as kMatchModeStrict
// and anything else as kMatchModeStandard, and FormShow maps back the same way.
const TMatchModeRow kMatchModeRows[] = {
    {"Standard", "Pairs images whose gray levels differ little."},
    {"Strict", "Also compares shapes; finds rotated, mirrored and black-and-white copies."},
};
}  // namespace

// ---------------------------------------------------------------- TSpinEdit

TSpinEdit::TSpinEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edit_ = new QLineEdit(this);
  layout->addWidget(edit_);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  // Without focus the arrows leave the keyboard focus in the edit, so clicking them raises no
  // focus-out; auto-repeat steps again while a button is held.
  for (QToolButton* b : {up_, down_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    b->setFixedSize(16, 11);
    arrows->addWidget(b);
  }
  layout->addLayout(arrows);
  // Focusing the spin edit focuses its line edit instead.
  setFocusProxy(edit_);
  // The filter catches focus-out, for the range correction, and the Up and Down keys.
  edit_->installEventFilter(this);
  // Every text change is passed on unchecked: typing 75 passes 7 and then 75, and 7 lies below
  // MinValue.
  connect(edit_, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
  connect(up_, &QToolButton::clicked, this, [this] { Step(Increment); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-Increment); });
}

// Text that is not a whole number, or is empty, reads as MinValue; numbers are not clamped here,
// so "300" reads as 300.
int TSpinEdit::Value() const {
  bool ok = false;
  const int v = edit_->text().trimmed().toInt(&ok);
  return ok ? v : MinValue;
}

// With the defaults 50..100: 30 gives 50, 120 gives 100, 75 stays 75.
int TSpinEdit::Clamped(int value) const { return value < MinValue ? MinValue : value > MaxValue ? MaxValue : value; }

void TSpinEdit::SetValue(int value) {
  const QString text = QString::number(Clamped(value));
  if (edit_->text() == text) {
    // Setting the same text raises no change of its own; callers still
    // expect the value to be passed on.
    if (OnChange) OnChange();
    return;
  }
  edit_->setText(text);
}

// From text "100", Up gives 101, clamped back to 100; from text "x", Up gives 50 + 1 = 51.
void TSpinEdit::Step(int delta) { SetValue(Value() + delta); }

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusOut) {
      const int v = Value();
      // Rewrites only when the number is out of range or not written in its plain form: " 075"
      // becomes "75", "abc" becomes "50", "30" becomes "50".
      if (v != Clamped(v) || edit_->text().trimmed() != QString::number(v)) SetValue(v);
    } else if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Both arrow keys are consumed, so the line edit never handles them itself.
      if (key->key() == Qt::Key_Up) {
        Step(Increment);
        return true;
      }
      if (key->key() == Qt::Key_Down) {
        Step(-Increment);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------- TOptionsForm

TOptionsForm::TOptionsForm(QWidget* parent, TFindFile* fileFinder) : QDialog(parent), fileFinder_(fileFinder) {
  setWindowTitle("Options");
  // The window shows a title and a close button only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Laid out, not placed: every caption shows in full whatever the desktop's
  // font, and the dialog takes the size its pages need.
  PageControl = new QTabWidget(this);

  // Page "Settings".
  auto* settingsPage = new QWidget;
  auto* settingsGroup = new QGroupBox("Settings", settingsPage);
  auto* similarityLabel = new QLabel("Image similarity (%) :", settingsGroup);
  SimilaritySpinEdit = new TSpinEdit(settingsGroup);
  SimilaritySpinEdit->setFixedWidth(60);
  similarityLabel->setBuddy(SimilaritySpinEdit->Edit());
  auto* matchLabel = new QLabel("Matching :", settingsGroup);
  MatchModeComboBox = new QComboBox(settingsGroup);
  for (const TMatchModeRow& row : kMatchModeRows) {
    MatchModeComboBox->addItem(row.Caption);
    // Each item's tool tip is its mode's hint, the same text the label shows once that mode is
    // chosen.
    MatchModeComboBox->setItemData(MatchModeComboBox->count() - 1, QString(row.Hint), Qt::ToolTipRole);
  }
  matchLabel->setBuddy(MatchModeComboBox);
  // Starts with the first mode's hint; FormShow sets the stored mode's hint.
  MatchModeHint = new QLabel(kMatchModeRows[0].Hint, settingsGroup);
  MatchModeHint->setWordWrap(true);
  DeleteToRecycleBin = new QCheckBox("Move deleted files to Recycle Bin", settingsGroup);
  MarkSmallerDimImages = new QCheckBox("Automatically mark duplicates with smaller dimensions", settingsGroup);
  MarkSmallerFileSizeImages =
      new QCheckBox("Automatically mark duplicates with smaller file sizes if dimensions are equal", settingsGroup);
  SaveSettingsOnExit = new QCheckBox("Save settings on exit", settingsGroup);
  UseFingerprintCache = new QCheckBox("Use the fingerprint cache", settingsGroup);
  UseFingerprintCache->setToolTip(
      "Keep what a scan learns from each picture, so that the next scan of unchanged files need not decode them");
  {
    auto* top = new QHBoxLayout;
    top->addWidget(similarityLabel);
    top->addWidget(SimilaritySpinEdit);
    top->addSpacing(14);
    top->addWidget(matchLabel);
    top->addWidget(MatchModeComboBox);
    top->addStretch(1);
    auto* group = new QVBoxLayout(settingsGroup);
    group->addLayout(top);
    group->addWidget(MatchModeHint);
    group->addSpacing(6);
    for (QCheckBox* box :
         {DeleteToRecycleBin, MarkSmallerDimImages, MarkSmallerFileSizeImages, SaveSettingsOnExit, UseFingerprintCache})
      group->addWidget(box);
    group->addStretch(1);
    auto* page = new QVBoxLayout(settingsPage);
    page->addWidget(settingsGroup);
  }
  PageControl->addTab(settingsPage, "Settings");

  // Page "File Types".
  auto* typesPage = new QWidget;
  auto* typesGroup = new QGroupBox("Search for file types", typesPage);
  FileTypesListBox = new QListWidget(typesGroup);
  // Long captions scroll sideways rather than being cut.
  FileTypesListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FileTypesListBox->setMinimumSize(260, 182);
  // Row i stands for ImageFileTypeRows()[i] and for bit i of Settings->FileTypes; FormShow and
  // FileTypesListBoxClickCheck rely on this order. Rows start unchecked until FormShow.
  for (const auto& row : ImageFileTypeRows()) {
    auto* item = new QListWidgetItem(QString::fromStdString(row.Caption), FileTypesListBox);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  SelectAllButton = new QPushButton("Select All", typesGroup);
  DeselectAllButton = new QPushButton("Deselect All", typesGroup);
  {
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(SelectAllButton);
    buttons->addWidget(DeselectAllButton);
    buttons->addStretch(1);
    auto* group = new QHBoxLayout(typesGroup);
    group->addWidget(FileTypesListBox, 1);
    group->addLayout(buttons);
    auto* page = new QVBoxLayout(typesPage);
    page->addWidget(typesGroup);
  }
  PageControl->addTab(typesPage, "File Types");

  // Page "Reference Folders".
  auto* referencePage = new QWidget;
  auto* referenceLayout = new QVBoxLayout(referencePage);
  auto* referenceNote = new QLabel("Files in these folders are never marked nor deleted; their copies elsewhere "
                                   "are marked instead.", referencePage);
  referenceNote->setWordWrap(true);
  referenceLayout->addWidget(referenceNote);
  auto* referenceRow = new QHBoxLayout;
  ReferenceListBox = new QListWidget(referencePage);
  ReferenceListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  referenceRow->addWidget(ReferenceListBox, 1);
  auto* referenceButtons = new QVBoxLayout;
  AddReferenceButton = new QPushButton("Add...", referencePage);
  RemoveReferenceButton = new QPushButton("Remove", referencePage);
  referenceButtons->addWidget(AddReferenceButton);
  referenceButtons->addWidget(RemoveReferenceButton);
  referenceButtons->addStretch(1);
  referenceRow->addLayout(referenceButtons);
  referenceLayout->addLayout(referenceRow, 1);
  PageControl->addTab(referencePage, "Reference Folders");
  connect(AddReferenceButton, &QPushButton::clicked, this, [this] {
    // The chooser starts in the scan folder; an empty answer, or no Settings, changes nothing.
    const std::string folder = BrowseForFolder("Select a reference folder", 0, Settings ? Settings->ScanFolder : "");
    if (folder.empty() || !Settings) return;
    // A folder already in the list, compared as exact text, is not added twice.
    for (const std::string& f : Settings->ReferenceFolders)
      if (f == folder) return;
    Settings->ReferenceFolders.push_back(folder);
    ShowReferenceFolders();
  });
  connect(RemoveReferenceButton, &QPushButton::clicked, this, [this] {
    const int row = ReferenceListBox->currentRow();
    // List rows follow the order of ReferenceFolders, so the current row indexes it directly; no
    // selection (-1) changes nothing.
    if (!Settings || row < 0 || row >= static_cast<int>(Settings->ReferenceFolders.size())) return;
    Settings->ReferenceFolders.erase(Settings->ReferenceFolders.begin() + row);
    ShowReferenceFolders();
  });

  OKButton = new QPushButton("OK", this);
  // As the default button, OK takes Enter.
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(8, 8, 8, 8);
    all->addWidget(PageControl, 1);
    all->addLayout(buttons);
    // The dialog cannot be made smaller than its pages need.
    all->setSizeConstraint(QLayout::SetMinimumSize);
  }

  SimilaritySpinEdit->OnChange = [this] {
    // Writes each value the field passes on, partial typing included.
    if (Settings) Settings->Similarity = SimilaritySpinEdit->Value();
  };
  connect(MatchModeComboBox, &QComboBox::currentIndexChanged, this, [this] { MatchModeComboBoxChange(); });
  connect(DeleteToRecycleBin, &QCheckBox::toggled, this, [](bool on) {
    if (Settings) Settings->DeleteToRecycleBin = on;
  });
  connect(MarkSmallerDimImages, &QCheckBox::toggled, this, [](bool on) {
    if (Settings) Settings->MarkSmallerDimImages = on;
  });
  connect(MarkSmallerFileSizeImages, &QCheckBox::toggled, this, [](bool on) {
    if (Settings) Settings->MarkSmallerFileSizeImages = on;
  });
  connect(UseFingerprintCache, &QCheckBox::toggled, this, [](bool on) {
    if (Settings) Settings->UseFingerprintCache = on;
  });
  connect(SaveSettingsOnExit, &QCheckBox::toggled, this, [](bool on) {
    if (Settings) Settings->SaveSettings = on;
  });
  connect(FileTypesListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    // While code sets rows in bulk this is skipped, and that code runs the rule once itself.
    if (!settingRows_) FileTypesListBoxClickCheck();
  });
  connect(SelectAllButton, &QPushButton::clicked, this, &TOptionsForm::SelectAllButtonClick);
  connect(DeselectAllButton, &QPushButton::clicked, this, &TOptionsForm::DeselectAllClick);
  connect(OKButton, &QPushButton::clicked, this, &TOptionsForm::OKButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  // The dialog opens on the File Types page.
  PageControl->setCurrentIndex(1);
}

TOptionsForm::~TOptionsForm() = default;

// Rebuilds the list from Settings in order; Remove is available only while a folder is listed.
void TOptionsForm::ShowReferenceFolders() {
  ReferenceListBox->clear();
  if (!Settings) return;
  for (const std::string& f : Settings->ReferenceFolders) ReferenceListBox->addItem(DisplayName(f));
  RemoveReferenceButton->setEnabled(!Settings->ReferenceFolders.empty());
}

// Runs on every showing, so reopening the dialog reloads whatever Settings then holds.
void TOptionsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TOptionsForm::FormShow() {
  CenterForm(this);
  if (!Settings) return;
  // Each box writes its setting back as it is set; read all values first so
  // that no write can change a value not yet shown.
  const TSettings s = *Settings;
  // A first copy exists before any control is set; it is replaced once loading is done.
  shownSettings_ = std::make_unique<TSettings>(s);
  if (fileFinder_) shownFilters_ = fileFinder_->Filters;
  DeleteToRecycleBin->setChecked(s.DeleteToRecycleBin);
  MarkSmallerDimImages->setChecked(s.MarkSmallerDimImages);
  MarkSmallerFileSizeImages->setChecked(s.MarkSmallerFileSizeImages);
  SaveSettingsOnExit->setChecked(s.SaveSettings);
  UseFingerprintCache->setChecked(s.UseFingerprintCache);
  // SetValue clamps: a stored 30 shows as 50, and OnChange writes 50 back into Settings, even when
  // the field already showed that text.
  SimilaritySpinEdit->SetValue(s.Similarity);
  // A stored number that names no mode shows, and acts, as the standard mode.
  MatchModeComboBox->setCurrentIndex(s.MatchMode == kMatchModeStrict ? 1 : 0);
  // setCurrentIndex signals only when the index changes, so this call writes the hint and the mode
  // even when the combo already stood at that index; a stored number that names no mode is then
  // saved as standard.
  MatchModeComboBoxChange();
  // Held while loading rows: setting them one at a time would run the rule on a half-loaded list,
  // and unchecking row 0 while no other row is set yet would raise the error.
  settingRows_ = true;
  for (int i = 0; i < kImageFileTypeCount; ++i)
    FileTypesListBox->item(i)->setCheckState(((s.FileTypes >> i) & 1u) ? Qt::Checked : Qt::Unchecked);
  settingRows_ = false;
  // One pass of the rule after all rows: it rewrites FileTypes and the finder's patterns, or with
  // a stored 0 shows the error and checks row 0.
  FileTypesListBoxClickCheck();
  ShowReferenceFolders();
  // Showing applies the saved file types; Cancel goes back to this.
  shownSettings_ = std::make_unique<TSettings>(*Settings);
  if (fileFinder_) shownFilters_ = fileFinder_->Filters;
}

// Patterns are gathered in row order and each checked row sets its bit: rows 0 and 2 give types 5
// and the patterns of both rows.
void TOptionsForm::FileTypesListBoxClickCheck() {
  if (!Settings) return;
  std::vector<std::string> patterns;
  TImageFileTypes types = 0;
  const auto& rows = ImageFileTypeRows();
  for (int i = 0; i < kImageFileTypeCount; ++i) {
    if (FileTypesListBox->item(i)->checkState() != Qt::Checked) continue;
    patterns.insert(patterns.end(), rows[i].Patterns.begin(), rows[i].Patterns.end());
    types = static_cast<TImageFileTypes>(types | (1u << i));
  }
  // Row 0 is checked under the guard and the rule runs once more; that pass finds row 0 checked
  // and stores it, so the recursion ends after one level.
  if (types == 0) {
    ShowError("At least one file type should be selected.\r\nJPG format is now automatically selected.");
    settingRows_ = true;
    FileTypesListBox->item(0)->setCheckState(Qt::Checked);
    settingRows_ = false;
    FileTypesListBoxClickCheck();
    return;
  }
  // Reached only with at least one row checked, so Settings never holds 0 here.
  Settings->FileTypes = types;
  // The finder's patterns are replaced as a whole, not merged.
  if (fileFinder_) fileFinder_->Filters = std::move(patterns);
}

void TOptionsForm::MatchModeComboBoxChange() {
  // An index of -1, as when no item is current, is read as 0.
  const int index = std::max(0, MatchModeComboBox->currentIndex());
  MatchModeHint->setText(kMatchModeRows[index].Hint);
  if (Settings) Settings->MatchMode = index == 1 ? kMatchModeStrict : kMatchModeStandard;
}

// Every row is set under the guard and the rule runs once: Deselect All thus ends with the error
// and row 0 checked.
void TOptionsForm::SetAllRows(bool checked) {
  settingRows_ = true;
  for (int i = 0; i < FileTypesListBox->count(); ++i)
    FileTypesListBox->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  settingRows_ = false;
  FileTypesListBoxClickCheck();
}

void TOptionsForm::SelectAllButtonClick() { SetAllRows(true); }
void TOptionsForm::DeselectAllClick() { SetAllRows(false); }

void TOptionsForm::OKButtonClick() {
  // The numeric field corrects its value when it loses the focus, as it does
  // when OK is clicked with the mouse; a keyboard OK must not skip that.
  SimilaritySpinEdit->SetValue(SimilaritySpinEdit->Value());
  if (Settings) {
    try {
      // Save reports failure by throwing a std::exception.
      Settings->Save();
    } catch (const std::exception& e) {
      // The dialog stays open so that the user can try again.
      ShowError(QString::fromStdString(e.what()));
      return;
    }
  }
  // Reached only after a successful save, or when there is no Settings.
  accept();
}

void TOptionsForm::reject() {
  // Before any showing there is no copy, and the dialog only closes.
  if (Settings && shownSettings_) {
    *Settings = *shownSettings_;
    if (fileFinder_) fileFinder_->Filters = shownFilters_;
  }
  QDialog::reject();
}

void TOptionsForm::keyPressEvent(QKeyEvent* event) {
  // F1 opens the Options help page; other keys go to QDialog, where Escape calls reject and Enter
  // presses OK.
  if (event->key() == Qt::Key_F1) {
    ShowHelpContext(kOptionsHelpContext);
    return;
  }
  QDialog::keyPressEvent(event);
}
