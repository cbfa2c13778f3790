/*
 * Builds a fixed-size About dialog: the program icon at 64 by 64 pixels beside a centred label
 * with the title text and the running Qt version, and a centred Close button that accepts the
 * dialog. Each time the dialog is shown, it moves over the centre of the window that MessageOwner
 * returns, if there is one.
 */
#include "app/AboutUnit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Utils.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  setObjectName("AboutForm");
  // A fixed frame without title-bar buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* outer = new QVBoxLayout(this);
  auto* group = new QGroupBox("About", this);
  auto* inner = new QHBoxLayout(group);
  auto* picture = new QLabel(group);
  picture->setPixmap(QIcon(":/tarvelle/icons/tarvelle.png").pixmap(64, 64));
  inner->addWidget(picture);
  InfoLabel = new QLabel(TitleText() + "\nFor Linux, with Qt " + QString::fromLatin1(qVersion()), group);
  InfoLabel->setObjectName("InfoLabel");
  InfoLabel->setAlignment(Qt::AlignCenter);
  inner->addWidget(InfoLabel, 1);
  outer->addWidget(group);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("CloseButton");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout();
  row->addStretch();
  row->addWidget(close);
  row->addStretch();
  outer->addLayout(row);
  // Fixed at the size the filled layouts ask for, so the frame cannot be resized.
  setFixedSize(sizeHint());
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Over the centre of the main window, without clamping to the screen.
  if (QWidget* main = MessageOwner()) {
    const QRect m = main->frameGeometry();
    // For a 1000 x 700 main frame at (100, 50) and a 300 x 200 dialog frame, the dialog goes to
    // (450, 300).
    move(m.left() + (m.width() - frameGeometry().width()) / 2, m.top() + (m.height() - frameGeometry().height()) / 2);
  }
}
