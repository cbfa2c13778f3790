#include "view/PreviewFormUnit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <QKeyEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/Utils.h"
#include "finder/DFinder.h"
#include "io/ImageIO.h"
#include "settings/Registry.h"
#include "view/ImageView.h"
#include "view/PreviewSource.h"

namespace {

// Client area 687 x 542: the view above a 41-pixel panel.
constexpr int kClientWidth = 687;
constexpr int kClientHeight = 542;
constexpr int kPanelHeight = 41;
// The window's size and place, kept between runs beside the settings.
const char kGeometryValue[] = "CompareWindowGeometry";

bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(name), ec);
}

// The file name without its folder (bytes after the last '/').
std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

TPreviewForm::TPreviewForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PreviewForm"));
  setWindowTitle(QStringLiteral("Visual Compare"));
  // A resizable window that can be maximised.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  QFont f = font();
  f.setPointSize(8);
  setFont(f);
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
  setSizeGripEnabled(true);

  auto makeView = [this](const char* name) {
    auto* v = new TImageBox(this);
    v->setObjectName(QString::fromLatin1(name));
    v->SetAutoFit(true);
    v->SetAutoShrink(true);
    v->SetZoomFilter(rfFastLinear);
    v->SetAutoUndo(false);
    v->DoubleBuffer = false;
    v->setCursor(Qt::ArrowCursor);
    v->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return v;
  };
  OriginalImage = makeView("OriginalImage");
  OriginalImage->hide();
  PreviewImage = makeView("PreviewImage");

  LabelPanel = new QWidget(this);
  LabelPanel->setObjectName(QStringLiteral("LabelPanel"));
  LabelPanel->setFixedHeight(kPanelHeight);
  PreviousBtn = new QPushButton(QStringLiteral("[PgUp] Previous"), LabelPanel);
  PreviousBtn->setObjectName(QStringLiteral("PreviousBtn"));
  PreviousBtn->setFixedSize(91, 25);
  NextBtn = new QPushButton(QStringLiteral("Next [PgDn]"), LabelPanel);
  NextBtn->setObjectName(QStringLiteral("NextBtn"));
  NextBtn->setFixedSize(89, 25);
  DuplicateChk = new QCheckBox(QStringLiteral("Duplicate"), LabelPanel);
  DuplicateChk->setObjectName(QStringLiteral("DuplicateChk"));
  SideBySideChk = new QCheckBox(QStringLiteral("Side by side"), LabelPanel);
  SideBySideChk->setObjectName(QStringLiteral("SideBySideChk"));
  SideBySideChk->setToolTip(QStringLiteral("Show the group's original beside this picture"));
  ZoomLabel = new QLabel(LabelPanel);
  ZoomLabel->setObjectName(QStringLiteral("ZoomLabel"));
  ZoomLabel->setToolTip(QStringLiteral("Zoom: + and - (or Ctrl+wheel) change it, * fits, 1 shows 100 %"));
  ZoomLabel->setMinimumWidth(70);
  for (QPushButton* b : {PreviousBtn, NextBtn}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  auto* panel = new QHBoxLayout(LabelPanel);
  panel->setContentsMargins(8, 0, 15, 0);
  panel->addWidget(ZoomLabel);
  panel->addWidget(SideBySideChk);
  panel->addStretch(1);
  panel->addWidget(PreviousBtn);
  panel->addSpacing(13);
  panel->addWidget(NextBtn);
  panel->addStretch(1);
  panel->addWidget(DuplicateChk);
  auto* views = new QHBoxLayout;
  views->setSpacing(2);
  views->addWidget(OriginalImage, 1);
  views->addWidget(PreviewImage, 1);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  all->setSpacing(0);
  all->addLayout(views, 1);
  all->addWidget(LabelPanel);

  connect(PreviousBtn, &QPushButton::clicked, this, [this] { PreviousBtnClick(PreviousBtn); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { PreviousBtnClick(NextBtn); });
  connect(DuplicateChk, &QCheckBox::clicked, this, [this] { DuplicateChkClick(); });
  connect(SideBySideChk, &QCheckBox::toggled, this, [this](bool on) {
    OriginalImage->setVisible(on);
    if (on) ShowOriginal();
    else OriginalImage->Clear();
    if (!Fitted()) ZoomTo(ZoomPercent());
  });
  for (QWidget* w : {static_cast<QWidget*>(PreviewImage), static_cast<QWidget*>(OriginalImage), LabelPanel,
                     static_cast<QWidget*>(PreviousBtn), static_cast<QWidget*>(NextBtn),
                     static_cast<QWidget*>(DuplicateChk), static_cast<QWidget*>(SideBySideChk)})
    w->installEventFilter(this);
  UpdateZoomLabel();
  PreviewImage->setFocus();
}

bool TPreviewForm::Fitted() const { return PreviewImage->AutoFit(); }
double TPreviewForm::ZoomPercent() const { return PreviewImage->Zoom(); }

void TPreviewForm::ZoomToFit() {
  for (TImageBox* v : {PreviewImage, OriginalImage}) {
    v->SetAutoFit(true);
    v->SetAutoShrink(true);
  }
  UpdateZoomLabel();
}

void TPreviewForm::ZoomTo(double percent) {
  percent = std::clamp(percent, 1.0, 3200.0);
  // Both pictures at the same zoom, so that their details line up.
  for (TImageBox* v : {PreviewImage, OriginalImage}) {
    v->SetAutoFit(false);
    v->SetAutoShrink(false);
    v->SetZoom(percent);
  }
  UpdateZoomLabel();
}

void TPreviewForm::UpdateZoomLabel() {
  ZoomLabel->setText(Fitted() ? QStringLiteral("Fit") : QString::number(qRound(ZoomPercent())) + " %");
}

void TPreviewForm::ShowOriginal() {
  OriginalImage->Clear();
  if (!source_ || !SideBySideChk->isChecked()) return;
  TDFinder* finder = source_->PreviewFinder();
  const int k = source_->PreviewOriginalData();
  if (!finder || k < 0 || k >= static_cast<int>(finder->FileNames.size())) return;
  try {
    OriginalImage->IO().LoadFromFile(finder->FileNames[static_cast<size_t>(k)]);
  } catch (const std::exception&) {
    // The original is only shown for comparison; a failure leaves it blank.
    OriginalImage->Clear();
  }
}

void TPreviewForm::EnableButtons() {
  const int rows = source_ ? source_->PreviewRowCount() : 0;
  PreviousBtn->setEnabled(currentRow_ > 0);
  NextBtn->setEnabled(currentRow_ < rows - 1);
}

bool TPreviewForm::Prepare(int row) {
  currentRow_ = row;
  EnableButtons();
  return ShowSelectedRow();
}

bool TPreviewForm::ShowSelectedRow() {
  if (!source_) return false;
  TDFinder* finder = source_->PreviewFinder();
  const int selected = source_->PreviewSelectedRow();
  if (!finder || selected < 0 || selected >= source_->PreviewRowCount()) return false;
  const int k = source_->PreviewRowData(selected);
  if (k < 0 || k >= static_cast<int>(finder->FileNames.size()) || k >= static_cast<int>(finder->Images.size()) ||
      !finder->Images[static_cast<size_t>(k)])
    return false;
  const std::string& fileName = finder->FileNames[static_cast<size_t>(k)];
  if (!FileExists(fileName)) {
    ShowError(QStringLiteral("File not found !"));
    return false;
  }
  currentRecord_ = finder->Images[static_cast<size_t>(k)].get();
  setWindowTitle(QStringLiteral("Visual Compare - %1 (%2 x %3) - %4 bytes")
                     .arg(DisplayName(BaseName(fileName)))
                     .arg(currentRecord_->Width)
                     .arg(currentRecord_->Height)
                     .arg(currentRecord_->FileSize));
  // A reference file cannot be marked: the box is shown but not available,
  // and its tool tip says why.
  DuplicateChk->setChecked(currentRecord_->Marked);
  DuplicateChk->setEnabled(!currentRecord_->Reference);
  DuplicateChk->setToolTip(currentRecord_->Reference ? QString::fromUtf8(kReferenceTip) : QString());
  // A file that is there but cannot be opened is reported with the loader's
  // own text; the window then is not opened (or, while stepping, keeps the
  // image it had).
  try {
    PreviewImage->IO().LoadFromFile(fileName);
  } catch (const std::exception& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
    return false;
  }
  ShowOriginal();
  // A chosen zoom holds from picture to picture.
  if (!Fitted()) ZoomTo(ZoomPercent());
  UpdateZoomLabel();
  return true;
}

void TPreviewForm::PreviousBtnClick(QObject* sender) {
  GoToRow(currentRow_ + (sender == PreviousBtn ? -1 : 1));
}

void TPreviewForm::GoToRow(int row) {
  if (!source_ || row < 0 || row >= source_->PreviewRowCount() || row == currentRow_) return;
  currentRow_ = row;
  EnableButtons();
  // Moves the main window's selection; its row-change handler runs.
  source_->PreviewSelectRow(currentRow_);
  // A missing file only shows the message: caption, image, check box and
  // current record stay those of the previous row.
  ShowSelectedRow();
}

void TPreviewForm::DuplicateChkClick() {
  const bool checked = DuplicateChk->isChecked();
  // The box belongs to the picture shown (which, after a file could not be
  // opened, is still the previous row's).
  const bool done = source_ && currentRecord_ && source_->PreviewSetMark(currentRecord_->Index, checked);
  // A refused mark leaves the box as the record is.
  if (!done && currentRecord_) DuplicateChk->setChecked(currentRecord_->Marked);
}

bool TPreviewForm::FormKeyDown(int key) {
  // Keys with Shift arrive as their shifted character (+, *).
  switch (key) {
    case Qt::Key_Escape:
      reject();
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
      if (PreviousBtn->isEnabled()) PreviousBtnClick(PreviousBtn);
      return true;
    case Qt::Key_PageDown:
    case Qt::Key_Right:
      if (NextBtn->isEnabled()) PreviousBtnClick(NextBtn);
      return true;
    case Qt::Key_Home:
      GoToRow(0);
      return true;
    case Qt::Key_End:
      if (source_) GoToRow(source_->PreviewRowCount() - 1);
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      ZoomTo(ZoomPercent() * 1.25);
      return true;
    case Qt::Key_Minus:
      ZoomTo(ZoomPercent() / 1.25);
      return true;
    case Qt::Key_1:
      ZoomTo(100.0);
      return true;
    case Qt::Key_Asterisk:
    case Qt::Key_F:
      ZoomToFit();
      return true;
    default:
      return false;
  }
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = k->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Space belongs to the focused button or check box.
    if (mods == Qt::NoModifier && k->key() != Qt::Key_Space && FormKeyDown(k->key())) return true;
  } else if (event->type() == QEvent::Wheel) {
    // The wheel over any part of the window steps through the rows; the
    // fitted view would not use it anyway.
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPreviewForm::keyPressEvent(QKeyEvent* event) {
  if ((event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) &&
      FormKeyDown(event->key())) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TPreviewForm::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // Ctrl+wheel zooms, a notch at a time.
    const int steps = event->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) ZoomTo(ZoomPercent() * std::pow(1.25, steps));
    event->accept();
    return;
  }
  wheelRemainder_ += event->angleDelta().y();
  while (wheelRemainder_ <= -QWheelEvent::DefaultDeltasPerStep) {
    wheelRemainder_ += QWheelEvent::DefaultDeltasPerStep;
    if (NextBtn->isEnabled()) PreviousBtnClick(NextBtn);  // toward the user
  }
  while (wheelRemainder_ >= QWheelEvent::DefaultDeltasPerStep) {
    wheelRemainder_ -= QWheelEvent::DefaultDeltasPerStep;
    if (PreviousBtn->isEnabled()) PreviousBtnClick(PreviousBtn);  // away from the user
  }
  event->accept();
}

void TPreviewForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!sized_) {
    // The first showing takes back the size and place of the last run, or
    // opens at a useful size: most of the screen.
    sized_ = true;
    const std::string stored = ReadRegString("Settings", kGeometryValue, std::string());
    if (!stored.empty() && restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(stored)))) {
      PreviewImage->setFocus(Qt::ActiveWindowFocusReason);
      return;
    }
    if (const QScreen* screen = this->screen()) {
      const QSize room = screen->availableGeometry().size() * 0.85;
      resize(std::max(kClientWidth, room.width()), std::max(kClientHeight, room.height()));
    }
  }
  CenterForm(this);
  PreviewImage->setFocus(Qt::ActiveWindowFocusReason);
}

void TPreviewForm::done(int result) {
  try {
    WriteRegString("Settings", kGeometryValue, saveGeometry().toBase64().toStdString());
  } catch (const std::exception&) {
    // The window's size is a convenience: a store that cannot be written
    // does not keep the window open.
  }
  PreviewImage->Clear();
  OriginalImage->Clear();
  wheelRemainder_ = 0;
  QDialog::done(result);
}
