/*
 * Runs the main window: it copies the settings into a scan job, runs the job synchronously and
 * shows the groups it finds for marking, comparing and moving, copying, trashing or deleting. The
 * job owns the finder and the folder walk, reached through finder_ and fileFinder_. Every list
 * entry and row keeps an index into the finder's records under kRecordRole. Choosing a group fills
 * the duplicates list and the left view; choosing a row fills the right view. Marks live in the
 * records and the check boxes are kept in step with them, while progress calls pump events so that
 * Escape, Stop and closing reach a running scan.
 */
#include "app/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QUrl>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <sys/stat.h>

#include "app/AboutUnit.h"
#include "app/Utils.h"
#include "controls/ButtonEd.h"
#include "controls/KelvaneStatusBar.h"
#include "finder/DFinder.h"
#include "finder/FingerprintCache.h"
#include "finder/Marking.h"
#include "finder/ScanJob.h"
#include "finder/ScanReport.h"
#include "help/HtmlHelpViewer.h"
#include "image/ImageProc.h"
#include "io/ImageIO.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"
#include "settings/Registry.h"
#include "settings/SettingsUnit.h"
#include "view/ImageView.h"
#include "view/OptionsFormUnit.h"
#include "view/PreviewFormUnit.h"

namespace {

// Help context numbers passed to ShowHelpContext: kHelpContents from the Help command,
// kHelpResults from F1 over the lists or the folder box.
constexpr long kHelpContents = 1000;
constexpr long kHelpResults = 1010;
const QColor kOriginalColour(0x00, 0x80, 0x00);   // green
const QColor kDuplicateColour(0x80, 0x00, 0x00);  // maroon
// Under this role, each left-list entry and column 0 of each duplicate row hold the index of its
// file in the finder's Images and FileNames.
constexpr int kRecordRole = Qt::UserRole;
// Marks the row of the selected image itself (column 0).
constexpr int kOriginalRole = Qt::UserRole + 1;
// The value a column sorts by, where it differs from the text shown.
constexpr int kSortRole = Qt::UserRole + 2;
// Columns of the duplicates list.
enum : int { kColMark, kColName, kColDims, kColSize, kColSimilarity, kColFolder, kColModified, kColCount };
// Asked by FinderProgress once Escape, the Stop command or a close has set StopAsked.
const char kStopQuestion[] = "Do you want to stop the current operation?";
// Names listed at most in the message about files that could not be read.
constexpr size_t kUnreadableListed = 20;
// The window's size and place, kept between runs beside the settings.
const char kGeometryValue[] = "MainWindowGeometry";
// Names listed at most in the question before acting on the marked files.
constexpr size_t kDeletionNamesListed = 10;

// The question before acting on the marked files: first, the names of the
// files (the first ten, then how many more) and, when files leave their
// place, what that would leave of their groups.
QString MarkedFilesQuestion(const QString& first, const TScanJob& job, const std::vector<int>& marked,
                            const std::vector<std::string>& warnings) {
  // With 13 marked files the text lists the first 10 names and then "... and 3 more."; any
  // warnings follow after a blank line, one per line.
  QString question = first + "\n";
  for (size_t i = 0; i < marked.size() && i < kDeletionNamesListed; ++i)
    question += "\n" + DisplayName(job.Finder.FileNames[static_cast<size_t>(marked[i])]);
  if (marked.size() > kDeletionNamesListed)
    question += QString("\n... and %1 more.").arg(marked.size() - kDeletionNamesListed);
  if (!warnings.empty()) question += "\n";
  for (const std::string& w : warnings) question += "\n" + QString::fromStdString(w);
  return question;
}

// Numbers with two decimals in the user's own notation, without grouping.
QString TwoDecimals(double value) {
  // A default QLocale follows the system locale, so 1234.5 becomes "1234.50" in English and
  // "1234,50" in German, never with a group separator.
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', 2);
}

// Kilobytes of 1024 bytes: 1536 bytes read "1.50 KB", and 500 bytes read "0.49 KB".
QString SizeText(int64_t bytes) { return TwoDecimals(static_cast<double>(bytes) / 1024.0) + " KB"; }

// A small padlock, drawn once: the sign of a file in a reference folder.
QIcon LockIcon() {
  // A function-local static: the picture is painted on the first call and the same icon is
  // returned afterwards, with an arc for the shackle over a rounded body.
  static const QIcon icon = [] {
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.6));
    p.drawArc(QRectF(3.5, 1, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(3.5, 5), QPointF(3.5, 7));
    p.drawLine(QPointF(10.5, 5), QPointF(10.5, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb0, 0x80, 0x20));
    p.drawRoundedRect(QRectF(2, 6.5, 10, 7), 1.5, 1.5);
    return QIcon(pm);
  }();
  return icon;
}

// Opens a file or folder with the desktop's program for it; says so when
// there is none.
void OpenWithDesktop(const std::string& path) {
  // openUrl reports false when the desktop could not open the path, which becomes the error
  // message.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(DisplayName(path))))
    ShowError(QString("No program is set up to open %1.").arg(DisplayName(path)));
}

bool FolderExists(const std::string& name) {
  struct stat st {};
  // An empty name is refused before stat is called; stat follows symbolic links, so a link to a
  // folder counts as a folder.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Trimmed(const std::string& s) {
  // Strips spaces, tabs and line ends at both ends, so "  photos " gives "photos"; a name made
  // only of blanks gives an empty string.
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Colours every cell of the duplicates list: the row of the group's original in green, the others
// in maroon.
void TDupRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The selected image keeps its colour wherever sorting puts its row.
  const bool original = index.siblingAtColumn(0).data(kOriginalRole).toBool();
  const QColor colour = original ? kOriginalColour : kDuplicateColour;
  option->palette.setColor(QPalette::Text, colour);
  // The selection stays visible, in the same colours, when the list has no
  // focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    option->palette.setColor(group, QPalette::Highlight, option->palette.color(QPalette::Active, QPalette::Highlight));
    option->palette.setColor(group, QPalette::HighlightedText, Qt::white);
  }
}

// ------------------------------------------------------------------ set-up

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  // A normal top-level frame with the system menu and the minimise, maximise and close buttons.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  io_ = std::make_unique<TImageIO>();
  proc_ = std::make_unique<TImageProc>();
  job_ = std::make_unique<TScanJob>();
  // Both point into the job object that job_ owns, so they stay usable while job_ holds it.
  finder_ = &job_->Finder;
  fileFinder_ = &job_->Walk;
  CreateActions();
  CreateMenusAndToolBar();
  Panels = new QStackedWidget;
  CreateMainPanel();
  CreateDeletePanel();
  Panels->addWidget(MainPanel);
  Panels->addWidget(DeletePanel);
  Panels->setCurrentWidget(MainPanel);
  setCentralWidget(Panels);
  StatusBar = new TKelvaneStatusBar(this);
  setStatusBar(StatusBar);
  // The window opens with panels of 677 x 426 pixels, no smaller, and can
  // be resized and maximised; the layouts share out the room. A size and
  // place stored at the last close are taken back.
  MainPanel->setMinimumSize(677, 426);
  DeletePanel->setMinimumSize(677, 426);
  // The height adds the menu bar, tool bar and status bar to 426, so the panel opens at its
  // minimum size.
  resize(677, menuBar()->sizeHint().height() + ToolBar->sizeHint().height() + 426 + StatusBar->sizeHint().height());
  // The filter is on the whole application: eventFilter sees key presses and resizes of every
  // widget before they are handled, and the destructor removes it.
  qApp->installEventFilter(this);
  // Registers this window for message boxes and for the help viewer.
  SetMessageOwner(this);
  HelpViewer().Caller = this;
  // Runs last because it writes to the status bar, the folder box and the folder walk created
  // above.
  FormCreate();
}

TMainForm::~TMainForm() {
  // Undoes the constructor's registrations, each only when it still names this window.
  qApp->removeEventFilter(this);
  if (MessageOwner() == this) SetMessageOwner(nullptr);
  if (HelpViewer().Caller == this) HelpViewer().Caller = nullptr;
  // Settings is cleared only while it still points at settings_, which is destroyed with the
  // window.
  if (Settings == settings_.get()) Settings = nullptr;
}

void TMainForm::CreateActions() {
  // Creates an action owned by the window; its tool tip is the caption without "...", so
  // "Options..." shows "Options".
  auto make = [this](const QString& caption, const QString& icon, const QKeySequence& key) {
    auto* a = new QAction(caption, this);
    if (!icon.isEmpty()) a->setIcon(QIcon(":/tarvelle/icons/" + icon + ".png"));
    a->setToolTip(QString(caption).remove("..."));
    if (!key.isEmpty()) a->setShortcut(key);
    // Shortcuts work whatever the state of the menus.
    addAction(a);
    return a;
  };
  ActionNewScan = make("New Scan", "new", QKeySequence(Qt::CTRL | Qt::Key_N));
  ActionStartScan = make("Start Scan", "start", QKeySequence(Qt::Key_F5));
  ActionStopScan = make("Stop Scan", "stop", QKeySequence(Qt::Key_F6));
  ActionStopScan->setEnabled(false);
  ActionOptions = make("Options...", "options", QKeySequence(Qt::CTRL | Qt::Key_O));
  ActionDeleteSelected = make("Delete Selected", "delete", QKeySequence());
  ActionDeleteSelected->setEnabled(false);
  ActionMoveMarked = make("Move Marked To...", "", QKeySequence());
  ActionMoveMarked->setEnabled(false);
  ActionCopyMarked = make("Copy Marked To...", "", QKeySequence());
  ActionCopyMarked->setEnabled(false);
  ActionKeepStructure = make("Keep the folder structure", "", QKeySequence());
  ActionKeepStructure->setCheckable(true);
  ActionExport = make("Export Results...", "", QKeySequence());
  ActionExport->setEnabled(false);
  MenuHelpHelp = make("Help", "help", QKeySequence(Qt::Key_F1));
  MenuHelpHomepage = make("Go To Homepage", "home", QKeySequence());
  MenuHelpTellAFriend = make("Tell A Friend", "", QKeySequence());
  MenuHelpSupport = make("Support", "", QKeySequence());
  MenuHelpAbout = make("About", "about", QKeySequence());
  MenuFileExit = make("Exit", "", QKeySequence(Qt::CTRL | Qt::Key_X));
  ActionMarkLesser = make("Mark All Lesser Copies", "", QKeySequence());
  ActionUnmarkAll = make("Unmark All", "", QKeySequence());
  ActionInvertGroup = make("Invert Marks in This Group", "", QKeySequence());
  // The mark commands change the records through the job and then redraw every check box with
  // ShowMarks.
  connect(ActionMarkLesser, &QAction::triggered, this, [this] { MarkLesserCopies(); });
  connect(ActionUnmarkAll, &QAction::triggered, this, [this] {
    if (!finder_) return;
    job_->UnmarkAll();
    ShowMarks();
  });
  connect(ActionInvertGroup, &QAction::triggered, this, [this] {
    // Inverting needs a shown group; DupListTag is -1 when none is shown.
    if (!finder_ || DupListTag < 0) return;
    job_->InvertGroupMarks(DupListTag);
    ShowMarks();
  });

  // Guard turns an exception thrown by a command into an error message instead of letting it leave
  // the slot; the stop command only sets a flag and is connected directly.
  connect(ActionNewScan, &QAction::triggered, this, [this] { Guard([this] { ActionNewScanExecute(); }); });
  connect(ActionStartScan, &QAction::triggered, this, [this] { Guard([this] { ActionStartScanExecute(); }); });
  connect(ActionStopScan, &QAction::triggered, this, [this] { ActionStopScanExecute(); });
  connect(ActionOptions, &QAction::triggered, this, [this] { Guard([this] { ActionOptionsExecute(); }); });
  connect(ActionDeleteSelected, &QAction::triggered, this,
          [this] { Guard([this] { ActionDeleteSelectedExecute(); }); });
  connect(ActionMoveMarked, &QAction::triggered, this, [this] { Guard([this] { ActionMoveMarkedExecute(); }); });
  connect(ActionCopyMarked, &QAction::triggered, this, [this] { Guard([this] { ActionCopyMarkedExecute(); }); });
  connect(ActionExport, &QAction::triggered, this, [this] { Guard([this] { ActionExportExecute(); }); });
  connect(MenuHelpHelp, &QAction::triggered, this, [this] { MenuHelpHelpClick(); });
  connect(MenuHelpHomepage, &QAction::triggered, this, [] { OpenHomepage(); });
  connect(MenuHelpTellAFriend, &QAction::triggered, this, [] { OpenTellAFriendMail(); });
  connect(MenuHelpSupport, &QAction::triggered, this, [] { OpenSupportPage(); });
  connect(MenuHelpAbout, &QAction::triggered, this, [this] { MenuHelpAboutClick(); });
  // Exit closes the window, which passes through closeEvent and its handling of a running scan.
  connect(MenuFileExit, &QAction::triggered, this, [this] { close(); });
}

void TMainForm::CreateMenusAndToolBar() {
  FileMenu = menuBar()->addMenu("&File");
  FileMenu->addAction(ActionNewScan);
  FileMenu->addSeparator();
  FileMenu->addAction(ActionStartScan);
  FileMenu->addAction(ActionStopScan);
  FileMenu->addSeparator();
  FileMenu->addAction(ActionDeleteSelected);
  FileMenu->addAction(ActionMoveMarked);
  FileMenu->addAction(ActionCopyMarked);
  FileMenu->addAction(ActionKeepStructure);
  FileMenu->addAction(ActionExport);
  FileMenu->addSeparator();
  FileMenu->addAction(ActionOptions);
  FileMenu->addSeparator();
  FileMenu->addAction(MenuFileExit);
  EditMenu = menuBar()->addMenu("&Edit");
  EditMenu->addAction(ActionMarkLesser);
  EditMenu->addAction(ActionUnmarkAll);
  EditMenu->addAction(ActionInvertGroup);
  HelpMenu = menuBar()->addMenu("&Help");
  HelpMenu->addAction(MenuHelpHelp);
  HelpMenu->addAction(MenuHelpHomepage);
  HelpMenu->addSeparator();
  HelpMenu->addAction(MenuHelpTellAFriend);
  HelpMenu->addAction(MenuHelpSupport);
  HelpMenu->addSeparator();
  HelpMenu->addAction(MenuHelpAbout);

  ToolBar = addToolBar("Tools");
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(24, 24));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBar->addAction(ActionNewScan);
  ToolBar->addSeparator();
  ToolBar->addAction(ActionStartScan);
  ToolBar->addAction(ActionStopScan);
  // Kept so that SetControlsEnabled can set the Stop button's state; qobject_cast yields null when
  // the widget is not a tool button, and the use checks for that.
  StopScanToolButton = qobject_cast<QToolButton*>(ToolBar->widgetForAction(ActionStopScan));
  ToolBar->addSeparator();
  ToolBar->addAction(ActionDeleteSelected);
  // The tool button gets a longer tip than the action's own.
  ToolBar->widgetForAction(ActionDeleteSelected)->setToolTip("Delete Selected Duplicates");
  ToolBar->addSeparator();
  ToolBar->addAction(ActionOptions);
  ToolBar->widgetForAction(ActionOptions)->setToolTip("Options");
  ToolBar->addSeparator();
  ToolBar->addAction(MenuHelpHelp);
  ToolBar->addAction(MenuHelpHomepage);
  ToolBar->addAction(MenuHelpAbout);
}

void TMainForm::CreateMainPanel() {
  MainPanel = new QWidget;
  auto header = [this](const QString& text) {
    auto* l = new QLabel(text, MainPanel);
    l->setFixedHeight(18);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Raised);
    return l;
  };
  DuplPanel = header("Images with duplicates:");
  FilesListBox = new QListWidget(MainPanel);
  FilesListBox->setMinimumSize(221, 120);
  FilesListBox->setUniformItemSizes(true);
  FilesListBox->setMouseTracking(true);
  // Mouse moves over the left list's viewport reach eventFilter, which shows each entry's full
  // text as its tool tip.
  FilesListBox->viewport()->installEventFilter(this);
  FilesListBox->setSelectionMode(QAbstractItemView::SingleSelection);

  QLabel* folderHeader = header("Folder");
  ScanFolder = new TButtonEdit(MainPanel);
  ScanFolder->setFixedHeight(22);
  QLabel* dupHeader = header("Duplicates - Mark the files you want to delete");

  DupListView = new QTreeWidget(MainPanel);
  DupListView->setMinimumSize(441, 120);
  DupListView->setColumnCount(kColCount);
  DupListView->setHeaderLabels({"", "File name", "Dimensions", "File size", "Similarity", "Folder", "Modified"});
  DupListView->setRootIsDecorated(false);
  DupListView->setItemsExpandable(false);
  DupListView->setUniformRowHeights(true);
  // A long path loses its middle, so that the file's own name and what
  // follows it ("(look-alike)", "(rotated 90°)") stay readable.
  DupListView->setTextElideMode(Qt::ElideMiddle);
  DupListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  DupListView->setSelectionMode(QAbstractItemView::SingleSelection);
  DupListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DupListView->setAllColumnsShowFocus(true);
  DupListView->setStyleSheet(
      "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
      "QTreeView::item:selected { background: palette(highlight); color: white; }");
  DupListView->setItemDelegate(new TDupRowDelegate(DupListView));
  QHeaderView* h = DupListView->header();
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(true);
  // Section -1 shows no sort arrow, so the rows stand in the group's own order until a header is
  // clicked.
  h->setSortIndicator(-1, Qt::AscendingOrder);
  h->setStretchLastSection(false);
  h->setMinimumSectionSize(20);
  // Column widths are mark 30, name 220, dimensions 80 and size 70; of these, only the name can be
  // resized by dragging.
  h->resizeSection(0, 30);
  h->resizeSection(1, 220);
  h->resizeSection(2, 80);
  h->resizeSection(3, 70);
  h->setSectionResizeMode(0, QHeaderView::Fixed);
  h->setSectionResizeMode(1, QHeaderView::Interactive);
  h->setSectionResizeMode(2, QHeaderView::Fixed);
  h->setSectionResizeMode(3, QHeaderView::Fixed);
  h->resizeSection(kColSimilarity, 75);
  h->resizeSection(kColFolder, 200);
  h->resizeSection(kColModified, 130);
  // Dragging the name column to 500 puts it back to 420; the second resize signal is then in
  // range, so the handler stops there.
  connect(h, &QHeaderView::sectionResized, this, [h](int index, int, int size) {
    // The file-name column may be widened from 220 up to 420 pixels.
    if (index == 1 && (size < 220 || size > 420)) h->resizeSection(1, std::clamp(size, 220, 420));
  });
  // The headers of the numeric columns align right, like the cells that AddDupRow sets.
  DupListView->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  DupListView->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  DupListView->headerItem()->setTextAlignment(kColSimilarity, Qt::AlignRight | Qt::AlignVCenter);

  OrigPanel = new QLabel("Original", MainPanel);
  OrigPanel->setStyleSheet("color: #008000;");
  DupPanel = new QLabel("Duplicate", MainPanel);
  DupPanel->setStyleSheet("color: #800000;");
  ImageView1 = new TImageView(MainPanel);
  ImageView2 = new TImageView(MainPanel);
  // The pictures are stretched to the views' size when loaded: when the
  // window is resized they are loaded again, once the resizing pauses.
  reloadViews_ = new QTimer(this);
  // Every resize restarts this 80 ms single-shot timer, so ReloadViews runs once, 80 ms after the
  // last resize event.
  reloadViews_->setSingleShot(true);
  reloadViews_->setInterval(80);
  connect(reloadViews_, &QTimer::timeout, this, [this] { Guard([this] { ReloadViews(); }); });
  for (TImageView* v : {ImageView1, ImageView2}) {
    v->installEventFilter(this);
    v->setCursor(Qt::PointingHandCursor);
    v->setMinimumSize(210, 136);
    v->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // Double-clicking a picture opens the compare window on that picture's row.
  ImageView1->OnDblClick = [this] { Guard([this] { ImageView1DblClick(); }); };
  ImageView2->OnDblClick = [this] { Guard([this] { ImageView2DblClick(); }); };

  auto* note = new QLabel("'Original' is the file you've selected from the images list box on the left side.", MainPanel);
  note->setWordWrap(true);
  QFont small = note->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  note->setFont(small);
  StartScanButton = new QPushButton("Start Scan", MainPanel);
  StartScanButton->setMinimumSize(100, 22);
  // The panel's buttons trigger the actions and copy each action's enabled state whenever it
  // changes, so disabling an action also disables its button.
  connect(StartScanButton, &QPushButton::clicked, ActionStartScan, &QAction::trigger);
  connect(ActionStartScan, &QAction::changed, this, [this] { StartScanButton->setEnabled(ActionStartScan->isEnabled()); });
  DeleteAllButton = new QPushButton("Delete All Selected", MainPanel);
  DeleteAllButton->setMinimumSize(120, 22);
  DeleteAllButton->setEnabled(false);
  connect(DeleteAllButton, &QPushButton::clicked, ActionDeleteSelected, &QAction::trigger);
  connect(ActionDeleteSelected, &QAction::changed, this,
          [this] { DeleteAllButton->setEnabled(ActionDeleteSelected->isEnabled()); });

  // Moving the current entry, by click or by keys, shows its group.
  connect(FilesListBox, &QListWidget::currentRowChanged, this, [this](int) { Guard([this] { FilesListBoxClick(); }); });
  // currentRowChanged does not fire for the row that is already current, so a click on that row
  // loads its group here when the duplicates list shows another group.
  connect(FilesListBox, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // A click on the entry already shown reloads it, as a click does.
    if (item == FilesListBox->currentItem() && DupListTag != item->data(kRecordRole).toInt())
      Guard([this] { FilesListBoxClick(); });
  });
  connect(DupListView, &QTreeWidget::itemClicked, this, [this] { Guard([this] { DupListViewClick(); }); });
  // The arrow keys move the selection without a click: the right view and
  // its caption follow the selected row however it was reached.
  connect(DupListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Rebuilds and sorts change the selection without the user; those changes must not reload the
    // right view.
    if (!filling_ && !sorting_) Guard([this] { DupListViewClick(); });
  });
  // A new current row passes its check box through DupListViewChange, which sets the record's mark
  // to match.
  connect(DupListView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (filling_ || !current) return;
    DupListViewChange(current);
  });
  // itemChanged fires when a check box is toggled, and the record's mark follows it.
  connect(DupListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (!filling_) DupListViewChange(item);
  });
  connect(DupListView, &QTreeWidget::itemDoubleClicked, this, [this] { Guard([this] { DupListViewDblClick(); }); });
  connect(h, &QHeaderView::sectionClicked, this, [this](int column) { DupListViewColumnClick(column); });
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(FilesListBox),
                                  static_cast<QAbstractItemView*>(DupListView)}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The inner lambda captures by reference; the menu runs inside this call, so list and pos are
    // still alive.
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { Guard([&] { ShowListMenu(list, pos); }); });
  }
  ScanFolder->OnButtonClick = [this] { Guard([this] { ScanFolderButtonClick(); }); };
  // textEdited fires only for the user's typing, not for setText, so names set from bytes
  // elsewhere are not converted back.
  connect(ScanFolder, &QLineEdit::textEdited, this, [this](const QString& text) { ScanFolderChange(text); });

  // Layouts only: every control stays a direct child of the panel, so that
  // enabling and disabling the panel's controls reaches them all. The list
  // of images takes a third of the width, the pictures the spare height.
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  left->addWidget(DuplPanel);
  left->addWidget(FilesListBox, 1);
  auto* captions = new QHBoxLayout;
  captions->addWidget(OrigPanel, 1);
  captions->addWidget(DupPanel, 1);
  auto* views = new QHBoxLayout;
  views->addWidget(ImageView1, 1);
  views->addWidget(ImageView2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(StartScanButton);
  buttons->addStretch(1);
  buttons->addWidget(DeleteAllButton);
  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  right->addWidget(folderHeader);
  right->addWidget(ScanFolder);
  right->addSpacing(2);
  right->addWidget(dupHeader);
  right->addWidget(DupListView, 2);
  right->addSpacing(2);
  right->addLayout(captions);
  right->addLayout(views, 3);
  right->addWidget(note);
  right->addLayout(buttons);
  // The left and right columns share the width 1 to 2; within the right column, the list and the
  // views share the height 2 to 3.
  auto* all = new QHBoxLayout(MainPanel);
  all->setContentsMargins(4, 2, 4, 4);
  all->setSpacing(7);
  all->addLayout(left, 1);
  all->addLayout(right, 2);
}

void TMainForm::CreateDeletePanel() {
  DeletePanel = new QWidget;
  auto* header = new QLabel("Deleted files:", DeletePanel);
  DeleteHeader = header;
  header->setFixedHeight(18);
  header->setFrameShape(QFrame::Panel);
  header->setFrameShadow(QFrame::Raised);
  DeleteListBox = new QListWidget(DeletePanel);
  NewScanButton = new QPushButton("New Scan", DeletePanel);
  NewScanButton->setMinimumSize(100, 22);
  connect(NewScanButton, &QPushButton::clicked, ActionNewScan, &QAction::trigger);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(NewScanButton);
  buttons->addStretch(1);
  auto* all = new QVBoxLayout(DeletePanel);
  all->setContentsMargins(4, 2, 4, 4);
  all->setSpacing(2);
  all->addWidget(header);
  all->addWidget(DeleteListBox, 1);
  all->addLayout(buttons);
}

// Reads the stored settings, file types, folder and geometry into the window; the constructor
// calls it once.
void TMainForm::FormCreate() {
  StopAsked = false;
  settings_ = std::make_unique<TSettings>();
  Settings = settings_.get();
  // The job reports progress through FinderProgress.
  job_->OnProgress = [this](const std::string& text, int position, int maximum) {
    FinderProgress(job_.get(), text, position, maximum);
  };
  // The patterns of the saved file types; with none saved (a fresh
  // install), every type, so that a first scan misses no copy.
  const bool neverSaved = ReadRegInteger(kSettingsSection, "itJPEG", -1) == -1;
  if (neverSaved || (Settings->FileTypes & kAllImageFileTypes) == 0) Settings->FileTypes = kAllImageFileTypes;
  // Any bits outside the known image types are cleared before the patterns are built.
  Settings->FileTypes &= kAllImageFileTypes;
  fileFinder_->Filters = PatternsForFileTypes(Settings->FileTypes);
  ScanFolder->setText(DisplayName(Settings->ScanFolder));
  setWindowTitle(TitleText());
  const std::string geometry = ReadRegString("Settings", kGeometryValue, std::string());
  // The geometry is stored as base64 text of saveGeometry's bytes; an empty value keeps the
  // default size.
  if (!geometry.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));
  // A store that cannot be read or written is left alone; say so once.
  const std::string problem = RegistryStoreProblem();
  if (!problem.empty())
    StatusBar->SetPanelText(0, QString("Settings will not be saved: %1 %2.")
                                   .arg(DisplayName(RegistryStoreFile()), QString::fromUtf8(problem.c_str())));
}

// Called from closeEvent once no scan is running.
void TMainForm::FormClose() {
  if (settings_) {
    // Nothing is written unless the user chose to save settings; a failure is shown but does not
    // stop the window from closing.
    if (settings_->SaveSettings) {
      try {
        settings_->Save();
        WriteRegString("Settings", kGeometryValue, saveGeometry().toBase64().toStdString());
      } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
      }
    }
    if (Settings == settings_.get()) Settings = nullptr;
  }
}

// Wraps command and event handlers: an exception becomes an error box and the event loop carries
// on.
void TMainForm::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  }
}

// ------------------------------------------------------------------- scan

void TMainForm::ActionStartScanExecute() {
  // scanning_ blocks a second start, because FinderProgress pumps events during the run and this
  // method could otherwise be re-entered.
  if (scanning_ || !Settings) return;
  // A blank or whitespace-only folder name is refused before the disk is asked.
  if (Trimmed(Settings->ScanFolder).empty()) {
    ShowError("Select folder first!");
    return;
  }
  if (!FolderExists(Settings->ScanFolder)) {
    ShowError(QString("Folder %1 doesn't exists!").arg(DisplayName(Settings->ScanFolder)));
    return;
  }
  // A reference folder that is not there protects nothing; the user decides
  // whether to scan without it (Enter answers No).
  job_->Settings.ReferenceFolders = Settings->ReferenceFolders;
  // The reference folders were copied just above, so the check uses them as set now rather than as
  // at the last scan.
  if (const std::vector<std::string> problems = job_->ReferenceProblems(); !problems.empty()) {
    QString question;
    for (const std::string& p : problems) question += DisplayName(p) + "\n";
    question += "\nNo file is protected by it. Scan anyway?";
    if (!ShowConfirmation(question, true)) return;
  }
  // The results, and the marks the scan sets, are always shown in front:
  // nothing may be marked behind the list of deleted files.
  Panels->setCurrentWidget(MainPanel);
  scanning_ = true;
  // finalStep's destructor runs on every exit from here on, including the early return after Run
  // and an exception from Run, so scanning_ is cleared and the controls come back; returns above
  // this point never set scanning_.
  struct TFinally {
    std::function<void()> fn;
    ~TFinally() { fn(); }
  } finalStep{[this] {
    scanning_ = false;
    // The close is queued, so it runs after this handler has returned, and closeEvent, seeing
    // scanning_ false, calls FormClose.
    if (closeAfterScan_) {
      // The window was closed during the scan: now that the scan no longer
      // uses the finder and the settings, close for good.
      QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
      return;
    }
    SetControlsEnabled(true);
    StatusBar->ProgressBar()->setValue(0);
    if (FilesListBox->count() > 0) {
      // Selecting the first group with signals blocked, then calling FilesListBoxClick, loads it
      // exactly once.
      const QSignalBlocker block(FilesListBox);
      FilesListBox->setCurrentRow(0);
      Guard([this] { FilesListBoxClick(); });
    }
    MainPanel->unsetCursor();
    setWindowTitle(TitleText());
  }};

  setWindowTitle(TitleText() + " - (Working... Press ESC to abort)");
  DuplPanel->setText("Images with duplicates:");
  DupPanel->setText("Duplicate");
  // Nothing of the previous scan stays on view.
  ImageView1->Clear();
  ImageView2->Clear();
  StatusBar->SetPanelText(2, QString());
  SetControlsEnabled(false);
  {
    // Signals are blocked so that clearing the lists triggers no handler over stale rows;
    // lastHintItem_ is reset because its item is deleted.
    const QSignalBlocker b1(DupListView), b2(FilesListBox);
    DupListView->clear();
    DupListTag = -1;
    FilesListBox->clear();
    lastHintItem_ = nullptr;
  }
  StatusBar->ProgressBar()->setValue(0);

  job_->Settings.Folder = Settings->ScanFolder;
  job_->Settings.Similarity = Settings->Similarity;
  job_->Settings.Rules = TMarkingRules{Settings->MarkSmallerDimImages, Settings->MarkSmallerFileSizeImages};
  job_->Settings.ReferenceFolders = Settings->ReferenceFolders;
  job_->Settings.Match = Settings->MatchMode == kMatchModeStrict ? TMatchMode::Strict : TMatchMode::Standard;
  // A cache that fails is reported once, in the status bar, and the scan
  // goes on without it.
  job_->Settings.CachePath = Settings->UseFingerprintCache ? TFingerprintCache::DefaultPath() : std::string();
  MainPanel->setCursor(Qt::WaitCursor);
  QElapsedTimer ticks;
  ticks.start();
  // Run returns only when the scan is over or stopped; the window reacts meanwhile only through
  // the events that FinderProgress pumps.
  job_->Run();
  // After a stop during the walk, or a close, the lists stay empty and finalStep tidies up.
  if (closeAfterScan_ || job_->StoppedWhileWalking) return;

  {
    const QSignalBlocker block(FilesListBox);
    for (int k : job_->GroupHeads()) {
      // Entries read "1.name", "2.name" and so on, numbered by their place in the list, and each
      // keeps its record index.
      const QString text = QString("%1.%2").arg(FilesListBox->count() + 1).arg(DisplayName(finder_->FileNames[static_cast<size_t>(k)]));
      auto* item = new QListWidgetItem(text, FilesListBox);
      item->setData(kRecordRole, k);
    }
  }
  // The time of the comparison, without the folder walk.
  const double seconds = std::max(0.0, static_cast<double>(ticks.elapsed()) / 1000.0 - job_->WalkSeconds);
  // With 5.250 s elapsed and a 1.000 s walk, 4.250 s is shown; max keeps the result from falling
  // below zero.
  setWindowTitle(QString::asprintf("%.3f sec (%d duplicates)", seconds, FilesListBox->count()));
  DuplPanel->setText(QString("Images with duplicates: %1 files").arg(FilesListBox->count()));
  // The title returns to the program's name when the scan ends, so the
  // counts and the time stay in the status bar.
  const qsizetype compared = static_cast<qsizetype>(finder_->Images.size());
  const QString counts = FilesListBox->count() == 0
                             ? QString("No duplicates among %1 files").arg(compared)
                             : QString("%1 files compared, %2 groups").arg(compared).arg(FilesListBox->count());
  // For example "Scan finished. 120 files compared, 4 groups in 3.125 sec.", with any cache
  // problem appended.
  StatusBar->SetPanelText(0, QString("%1 %2 in %3 sec.")
                                 .arg(finder_->Stopped ? "Scan stopped." : "Scan finished.", counts)
                                 .arg(seconds, 0, 'f', 3) +
                             (job_->CacheProblem.empty() ? QString() : " " + DisplayName(job_->CacheProblem)));
  ReportUnreadable();
}

void TMainForm::StartScanOf(const std::string& folder) {
  if (!Settings || scanning_) return;
  // The folder goes straight into Settings as bytes; the box only shows it, and its signals are
  // blocked while the text is set.
  Settings->ScanFolder = folder;
  {
    const QSignalBlocker block(ScanFolder);
    ScanFolder->setText(DisplayName(folder));
  }
  Guard([this] { ActionStartScanExecute(); });
}

void TMainForm::ReportUnreadable() {
  if (!finder_) return;
  // Files that could not be read, then folders that could not be listed.
  const std::vector<std::string> names = UnreadableNames();
  const std::vector<std::string>& folders = fileFinder_->UnreadableFolders;
  // Nothing is shown when the name list is empty; whether folders could not be listed only chooses
  // the wording.
  if (names.empty()) return;
  QString text = folders.empty()
                     ? QString("%1 file(s) could not be read and were left out of the comparison:\n").arg(names.size())
                     : QString("%1 file(s) or folder(s) could not be read and were left out of the comparison:\n")
                           .arg(names.size());
  // With 25 names, 20 are listed and the text ends with "... and 5 more.".
  size_t listed = 0;
  for (const std::string& name : names) {
    if (listed == kUnreadableListed) {
      text += QString("... and %1 more.").arg(names.size() - listed);
      break;
    }
    text += "\n" + DisplayName(name);
    // The files come first, in the order of the finder's list.
    if (listed < finder_->Unreadable.size()) {
      const size_t k = static_cast<size_t>(finder_->Unreadable[listed]);
      // Reasons are added only for entries within the finder's Unreadable list, and only for
      // record indexes inside Images.
      if (k < finder_->Images.size())
        text += QString(" (%1)").arg(QString::fromStdString(UnreadableReason(*finder_->Images[k])));
    }
    ++listed;
  }
  ShowMessageDialog(text, TMsgKind::Warning, QMessageBox::Ok);
}

// Also called by closeEvent with StopAsked set, so that the stop question is asked at once.
void TMainForm::FinderProgress(void*, const std::string& text, int position, int maximum) {
  // A pending stop request is answered here: Yes stops the job, while No clears StopAsked and the
  // scan goes on.
  if (StopAsked && ShowConfirmation(kStopQuestion)) {
    if (job_) job_->RequestStop();
    StatusBar->SetPanelText(0, "Aborted by user...");
    StatusBar->ProgressBar()->setValue(0);
    StopAsked = false;
    SetControlsEnabled(true);
    return;
  }
  StopAsked = false;
  StatusBar->SetPanelText(0, QString::fromUtf8(text.c_str()));
  // The walk reports counts only; the bar moves with the comparison.
  if (maximum > 0 || position > 0) {
    // A call with both position and maximum at zero leaves the bar as it was.
    StatusBar->ProgressBar()->setMaximum(maximum);
    StatusBar->ProgressBar()->setValue(position);
  }
  // Pumping events here is what lets Escape, the Stop command, repaints and close requests reach
  // the window while Run holds this thread.
  QApplication::processEvents();
}

void TMainForm::SetControlsEnabled(bool value) {
  // Updates are paused so that the window repaints once instead of once per control.
  const bool wasUpdating = updatesEnabled();
  if (wasUpdating) setUpdatesEnabled(false);
  for (QObject* child : MainPanel->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // These two buttons are skipped because they follow their actions' enabled state through the
    // changed connections made in CreateMainPanel.
    if (!w || w == StartScanButton || w == DeleteAllButton) continue;
    w->setEnabled(value);
  }
  // Only the tool buttons of these help commands are disabled; the actions keep their state.
  for (QAction* a : {MenuHelpHelp, MenuHelpHomepage, MenuHelpAbout})
    if (QWidget* b = ToolBar->widgetForAction(a)) b->setEnabled(value);
  FileMenu->menuAction()->setEnabled(value);
  EditMenu->menuAction()->setEnabled(value);
  HelpMenu->menuAction()->setEnabled(value);
  ActionNewScan->setEnabled(value);
  ActionStartScan->setEnabled(value);
  ActionOptions->setEnabled(value);
  // Stop is enabled exactly when the rest is disabled.
  ActionStopScan->setEnabled(!value);
  if (StopScanToolButton) StopScanToolButton->setEnabled(!value);
  UpdateDeleteAction();
  if (wasUpdating) setUpdatesEnabled(true);
}

// --------------------------------------------------------------- commands

void TMainForm::ActionStopScanExecute() { StopAsked = true; }

// Empties the views and lists only; the job's records and marks are left as they are.
void TMainForm::ActionNewScanExecute() {
  ImageView1->Clear();
  ImageView2->Clear();
  DuplPanel->setText("Images with duplicates:");
  DupPanel->setText("Duplicate");
  StatusBar->SetPanelText(2, QString());
  const QSignalBlocker b1(DupListView), b2(FilesListBox);
  FilesListBox->clear();
  DupListView->clear();
  DupListTag = -1;
  lastHintItem_ = nullptr;
  Panels->setCurrentWidget(MainPanel);
  // With the list now empty, this turns delete, move, copy and export off.
  UpdateDeleteAction();
}

void TMainForm::UpdateDeleteAction() {
  // Only what the user can see can be deleted: the results panel must be
  // in front, with marked files in its lists.
  bool enable = !scanning_ && finder_ && Panels && Panels->currentWidget() == MainPanel && FilesListBox->count() > 0;
  // At least one record must be marked; the records hold the marks, not the check boxes.
  if (enable)
    enable = std::any_of(finder_->Images.begin(), finder_->Images.end(), [](const auto& r) { return r->Marked; });
  ActionDeleteSelected->setEnabled(enable);
  ActionMoveMarked->setEnabled(enable);
  ActionCopyMarked->setEnabled(enable);
  // Export needs only results on view, marked or not, and does not look at which panel is in
  // front.
  ActionExport->setEnabled(!scanning_ && finder_ && FilesListBox->count() > 0);
}

void TMainForm::ActionOptionsExecute() {
  // The options dialog is modal and is given the folder walk.
  TOptionsForm form(this, fileFinder_);
  form.exec();
}

void TMainForm::ScanFolderChange(const QString& text) {
  // FileNameBytes turns the typed text into the byte form kept in Settings.
  if (Settings) Settings->ScanFolder = FileNameBytes(text);
}

void TMainForm::ScanFolderButtonClick() {
  if (!Settings) return;
  const std::string folder = BrowseForFolder("Select images folder", 0, Settings->ScanFolder);
  // An empty name leaves the setting unchanged.
  if (folder.empty()) return;
  // The chosen name is kept as bytes; the box only shows it.
  Settings->ScanFolder = folder;
  const QSignalBlocker block(ScanFolder);
  ScanFolder->setText(DisplayName(folder));
}

void TMainForm::MenuHelpHelpClick() { ShowHelpContext(kHelpContents); }

void TMainForm::MenuHelpAboutClick() {
  TAboutForm about(this);
  about.exec();
}

void TMainForm::ActionDeleteSelectedExecute() {
  if (!finder_ || !Settings) return;
  const std::vector<int> marked = job_->MarkedFiles();
  if (marked.empty()) {
    ShowInformation("No files are marked for deletion.");
    return;
  }
  const bool toTrash = Settings->DeleteToRecycleBin;
  // Copied first, since the warnings about emptied groups depend on which folders are reference
  // folders.
  job_->Settings.ReferenceFolders = Settings->ReferenceFolders;
  const TScanJob::TGroupWarnings warnings = job_->MarkedGroupWarnings();
  const QString first = toTrash ? QString("Move the %1 marked file(s) to the trash?").arg(marked.size())
                                : QString("Delete the %1 marked file(s) permanently? This cannot be undone.")
                                      .arg(marked.size());
  // Enter answers No when the deletion cannot be undone or would leave a
  // group without any file.
  if (!ShowConfirmation(MarkedFilesQuestion(first, *job_, marked, warnings.Lines), !toTrash || warnings.WholeGroup))
    return;

  // Trash and deletion need no target folder; the result panel reports each file as removed or
  // not.
  ActOnMarked(toTrash ? TFileActionKind::Trash : TFileActionKind::Delete, std::string(),
              "Deleted files:", "removed");
}

// ------------------------------------------------------------------ marks

std::vector<int> TMainForm::GroupOfShownImage() const {
  // Returns the shown original first, then its duplicates in the finder's order; the result is
  // empty when no valid group is shown.
  std::vector<int> group;
  if (!finder_ || DupListTag < 0 || static_cast<size_t>(DupListTag) >= finder_->Images.size()) return group;
  group.push_back(DupListTag);
  for (int32_t d : finder_->Images[static_cast<size_t>(DupListTag)]->Duplicates) group.push_back(d);
  return group;
}

void TMainForm::ShowMarks() {
  // filling_ and the signal blocker keep the box changes below from being taken as the user's.
  filling_ = true;
  {
    const QSignalBlocker block(DupListView);
    for (int row = 0; row < DupListView->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = DupListView->topLevelItem(row);
      const int k = item->data(0, kRecordRole).toInt();
      // Rows whose index falls outside Images are left as they are.
      if (k >= 0 && static_cast<size_t>(k) < finder_->Images.size())
        item->setCheckState(0, finder_->Images[static_cast<size_t>(k)]->Marked ? Qt::Checked : Qt::Unchecked);
    }
  }
  filling_ = false;
  DupListView->viewport()->update();
  UpdateDeleteAction();
}

bool TMainForm::IsReference(int k) const { return finder_ && job_->IsReference(k); }

bool TMainForm::SetMarked(int k, bool on) {
  if (!finder_) return false;
  // The core refuses to mark a reference copy.
  const bool done = job_->SetMark(k, on);
  // The boxes are redrawn whether or not the mark was accepted, so a refused mark does not stay
  // ticked.
  ShowMarks();
  return done;
}

void TMainForm::MarkLesserCopies() {
  if (!finder_ || !Settings) return;
  // Rules and reference folders are refreshed from the settings first, so changes made in Options
  // since the scan count.
  job_->Settings.Rules = TMarkingRules{Settings->MarkSmallerDimImages, Settings->MarkSmallerFileSizeImages};
  job_->SetReferenceFolders(Settings->ReferenceFolders);
  job_->MarkLesserCopies();
  ShowMarks();
}

void TMainForm::MarkAllButLargest() {
  if (!finder_ || DupListTag < 0) return;
  // Acts on the group in DupListTag.
  job_->MarkAllButLargest(DupListTag);
  ShowMarks();
}

// The entry under the pointer becomes current, which shows its group or its picture through the
// usual handlers; the menu then acts on its record.
void TMainForm::ShowListMenu(QAbstractItemView* list, const QPoint& pos) {
  if (!finder_ || scanning_) return;
  int k = -1;
  if (list == FilesListBox) {
    if (QListWidgetItem* item = FilesListBox->itemAt(pos)) {
      FilesListBox->setCurrentItem(item);
      k = item->data(kRecordRole).toInt();
    }
  } else if (QTreeWidgetItem* item = DupListView->itemAt(pos)) {
    DupListView->setCurrentItem(item);
    k = item->data(0, kRecordRole).toInt();
  }
  if (k < 0 || static_cast<size_t>(k) >= finder_->Images.size()) return;
  // Path and mark state are copied into the menu's lambdas, which run while the menu is open.
  const std::string path = finder_->FileNames[static_cast<size_t>(k)];
  const bool marked = finder_->Images[static_cast<size_t>(k)]->Marked;
  QMenu menu(this);
  menu.addAction("Open", this, [path] { OpenWithDesktop(path); });
  menu.addAction("Open Containing Folder", this, [path] {
    // "a/b/c.jpg" opens "a/b/"; a bare name without a slash opens ".".
    const size_t slash = path.find_last_of('/');
    OpenWithDesktop(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
  });
  menu.addAction("Copy Path", this, [path] { QGuiApplication::clipboard()->setText(DisplayName(path)); });
  menu.addSeparator();
  // The command flips the mark as it stood when the menu opened.
  QAction* mark = menu.addAction(marked ? "Unmark" : "Mark", this, [this, k, marked] { SetMarked(k, !marked); });
  if (IsReference(k)) {
    // Shown, but not available: the tool tip says why.
    mark->setEnabled(false);
    mark->setToolTip(kReferenceTip);
    menu.setToolTipsVisible(true);
  }
  // Acts on the group in DupListTag rather than on the clicked record alone.
  menu.addAction("Mark All but the Largest in This Group", this, [this] { MarkAllButLargest(); });
  // lastMenu_ points at the menu only while exec runs.
  lastMenu_ = &menu;
  menu.exec(list->viewport()->mapToGlobal(pos));
  lastMenu_ = nullptr;
}

void TMainForm::ActionMoveMarkedExecute() { TransferMarked(false); }

void TMainForm::ActionCopyMarkedExecute() { TransferMarked(true); }

void TMainForm::TransferMarked(bool copy) {
  if (!finder_ || !Settings) return;
  const std::vector<int> marked = job_->MarkedFiles();
  if (marked.empty()) {
    ShowInformation("No files are marked.");
    return;
  }
  // The picker starts at the folder chosen last, else at the home folder;
  // never in the scanned folder, which Enter would otherwise pick.
  const std::string start = transferFolder_.empty() ? FileNameBytes(QDir::homePath()) : transferFolder_;
  const std::string folder = BrowseForFolder(
      copy ? "Select the folder to copy the marked files to" : "Select the folder to move the marked files to", 0, start);
  if (folder.empty()) return;
  job_->Settings.ReferenceFolders = Settings->ReferenceFolders;
  // The target is checked against the reference folders copied just before.
  const TTargetFolderProblem problem = job_->CheckTarget(folder);
  if (problem == TTargetFolderProblem::NotAFolder) {
    ShowError(QString("%1 is not a folder.").arg(DisplayName(folder)));
    return;
  }
  if (problem != TTargetFolderProblem::None) {
    ShowError(QString("The folder %1 %2.").arg(DisplayName(folder), TargetFolderProblemText(problem)));
    return;
  }
  const bool keep = ActionKeepStructure->isChecked();
  const QString first = QString("%1 the %2 marked file(s) to %3%4?")
                            .arg(copy ? "Copy" : "Move", QString::number(marked.size()), DisplayName(folder),
                                 keep ? ", keeping the folder structure" : "");
  // A copy leaves every file in its place.
  const TScanJob::TGroupWarnings warnings = copy ? TScanJob::TGroupWarnings() : job_->MarkedGroupWarnings();
  if (!ShowConfirmation(MarkedFilesQuestion(first, *job_, marked, warnings.Lines), warnings.WholeGroup)) return;
  // The folder is remembered only once the user has agreed, as the start of the next picker.
  transferFolder_ = folder;
  if (copy) ActOnMarked(TFileActionKind::Copy, folder, "Copied files:", "copied", keep);
  else ActOnMarked(TFileActionKind::Move, folder, "Moved files:", "moved", keep);
}

// Performs the action on the marked files through the job, then lists one line per result in the
// result panel, which comes to the front.
void TMainForm::ActOnMarked(TFileActionKind kind, const std::string& folder, const QString& header, const QString& done,
                            bool keepStructure) {
  // The result panel is rebuilt from scratch under this action's header.
  DeleteListBox->clear();
  DeleteHeader->setText(header);
  job_->SetReferenceFolders(Settings->ReferenceFolders);
  // Each result gives a line such as "path - Outcome to target (detail)"; only results marked Done
  // are counted.
  const std::vector<TFileActionResult> results = job_->ActOnMarked(kind, folder, keepStructure);
  int count = 0;
  for (const TFileActionResult& r : results) {
    QString text = QString::fromUtf8(r.Outcome.c_str());
    if (!r.Target.empty()) text += " to " + DisplayName(r.Target);
    if (!r.Detail.empty()) text += " (" + QString::fromUtf8(r.Detail.c_str()) + ")";
    DeleteListBox->addItem(DisplayName(r.Path) + " - " + text);
    if (r.Done) ++count;
  }
  // For example "3 of 4 marked file(s) moved.".
  DeleteListBox->addItem(QString("%1 of %2 marked file(s) %3.").arg(count).arg(results.size()).arg(done));
  ImageView1->Clear();
  ImageView2->Clear();
  // With the result panel in front, UpdateDeleteAction turns delete, move and copy off.
  Panels->setCurrentWidget(DeletePanel);
  UpdateDeleteAction();
}

std::vector<std::string> TMainForm::UnreadableNames() const { return job_->UnreadableNames(); }

void TMainForm::ActionExportExecute() {
  if (!finder_) return;
  const std::string file = AskSaveFileName("Export Results", "CSV (*.csv);;JSON (*.json)");
  if (file.empty()) return;
  // A name ending in ".json", in any letter case, gets JSON; any other name, such as "out.csv" or
  // "out", gets CSV.
  const bool json = file.size() >= 5 && QString::fromStdString(file.substr(file.size() - 5)).toLower() == ".json";
  const std::string text = json ? ScanReportJson(*finder_, job_->Report()) : ScanReportCsv(*finder_);
  // Written beside the target and renamed over it, so that a failure never
  // leaves half a file.
  QSaveFile out(DisplayName(file));
  // A short write counts as a failure, and the data replaces the target only when commit succeeds.
  if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) !=
                                             static_cast<qint64>(text.size()) ||
      !out.commit()) {
    ShowError(QString("Cannot write %1: %2").arg(DisplayName(file), out.errorString()));
    return;
  }
  StatusBar->SetPanelText(0, QString("Results exported to %1.").arg(DisplayName(file)));
}

// --------------------------------------------------------------- browsing

void TMainForm::AddDupRow(int index) {
  // Builds one row from the record at index; DupListTag must already name the group's original, so
  // that the row knows whether it is that original.
  const TDImage& record = *finder_->Images[static_cast<size_t>(index)];
  const std::string& path = finder_->FileNames[static_cast<size_t>(index)];
  auto* item = new QTreeWidgetItem;
  const bool reference = IsReference(index);
  // A file in a reference folder cannot be ticked; a lock says why.
  item->setFlags(reference ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                           : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  // A reference row shows unchecked even when its record is marked.
  item->setCheckState(kColMark, record.Marked && !reference ? Qt::Checked : Qt::Unchecked);
  if (reference) {
    item->setIcon(kColMark, LockIcon());
    item->setToolTip(kColMark, kReferenceTip);
  }
  const QString shown = DisplayName(path);
  // A duplicate that the strict mode found turned against the original says
  // so, and so does a look-alike.
  QString name = shown;
  if (record.Orientation) name += QString(" (%1)").arg(QString::fromUtf8(OrientationText(record.Orientation)));
  if (record.LookAlike) name += " (look-alike)";
  item->setText(kColName, name);
  item->setToolTip(kColName, record.LookAlike ? shown + "\n\n" + kLookAlikeTip : shown);
  item->setText(kColDims, QString("%1x%2").arg(record.Width).arg(record.Height));
  // Dimensions sort by area: 640x480 sorts as 307200, above 800x300 at 240000.
  item->setData(kColDims, kSortRole, static_cast<qlonglong>(record.Width) * record.Height);
  item->setText(kColSize, SizeText(record.FileSize));
  item->setData(kColSize, kSortRole, static_cast<qlonglong>(record.FileSize));
  const bool original = index == DupListTag;
  // The scan's own similarity to the group's original (the caption above
  // the right view measures the two views instead).
  item->setText(kColSimilarity, original ? QString() : TwoDecimals(record.Similarity * 100.0) + " %");
  // The original's similarity cell is empty and sorts by the key 2.0.
  item->setData(kColSimilarity, kSortRole, original ? 2.0 : record.Similarity);
  const size_t slash = path.find_last_of('/');
  // The folder keeps its trailing slash, "a/b/" for "a/b/c.jpg"; a bare name gives an empty
  // folder.
  const QString folder = DisplayName(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  item->setText(kColFolder, folder);
  item->setToolTip(kColFolder, folder);
  // Nanoseconds become milliseconds for QDateTime, shown in local time; a file that no longer
  // exists shows no date but still sorts by its stored time.
  const qint64 ms = record.Identity.ModifiedNs / 1000000;
  item->setText(kColModified, record.Identity.Exists
                                  ? QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm")
                                  : QString());
  item->setData(kColModified, kSortRole, static_cast<qlonglong>(record.Identity.ModifiedNs));
  for (int c : {kColDims, kColSize, kColSimilarity})
    item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  // The index and the original flag live on column 0, where the handlers and the delegate read
  // them.
  item->setData(0, kRecordRole, index);
  item->setData(0, kOriginalRole, original);
  DupListView->addTopLevelItem(item);
}

void TMainForm::LoadIntoView(TImageView* view, int index) {
  // Both helpers are pointed at the target view first, and the load and the resample then act on
  // it.
  io_->SetAttachedView(view);
  proc_->SetAttachedView(view);
  io_->LoadFromFile(finder_->FileNames[static_cast<size_t>(index)]);
  // Both pictures are stretched to one size, the smaller of the two views
  // (the layout may give one a pixel more), so that they can be compared.
  if (QLayout* l = MainPanel->layout()) l->activate();
  // With views of 300 x 200 and 301 x 200, the picture is stretched to 300 x 200.
  const int w = std::min(ImageView1->ViewWidth(), ImageView2->ViewWidth());
  const int h = std::min(ImageView1->ViewHeight(), ImageView2->ViewHeight());
  proc_->Resample(w, h, rfNone);
}

void TMainForm::FilesListBoxClick() {
  QListWidgetItem* entry = FilesListBox->currentItem();
  if (!entry || !entry->isSelected() || !finder_) return;
  // TResume turns the list's updates back on at every return, early ones included.
  const bool wasUpdating = DupListView->updatesEnabled();
  if (wasUpdating) DupListView->setUpdatesEnabled(false);
  struct TResume {
    QTreeWidget* list;
    bool resume;
    ~TResume() {
      if (resume) list->setUpdatesEnabled(true);
    }
  } resume{DupListView, wasUpdating};

  const int k = entry->data(kRecordRole).toInt();
  // An index outside Images leaves everything as it was.
  if (k < 0 || static_cast<size_t>(k) >= finder_->Images.size()) return;
  LoadIntoView(ImageView1, k);
  // The original's row comes first, then its duplicates in the finder's order; the sort state is
  // reset, so the next header click sorts ascending.
  filling_ = true;
  {
    const QSignalBlocker block(DupListView);
    DupListView->clear();
    DupListTag = k;
    // A new list starts in the order of its group.
    DupListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    sortShown_ = false;
    AddDupRow(k);
    for (int32_t d : finder_->Images[static_cast<size_t>(k)]->Duplicates) AddDupRow(d);
  }
  filling_ = false;
  // The first ticked row becomes current with signals blocked and is shown once through
  // DupListViewClick; when no row is ticked, none is chosen here.
  for (int row = 0; row < DupListView->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = DupListView->topLevelItem(row);
    if (item->checkState(0) != Qt::Checked) continue;
    {
      const QSignalBlocker block(DupListView);
      DupListView->setCurrentItem(item);
    }
    DupListViewClick();
    break;
  }
}

void TMainForm::DupListViewClick() {
  QTreeWidgetItem* item = DupListView->currentItem();
  // Needs a selected row and a shown group.
  if (!item || !item->isSelected() || DupListTag < 0 || !finder_) return;
  const int d = item->data(0, kRecordRole).toInt();
  if (d < 0 || static_cast<size_t>(d) >= finder_->Images.size()) return;
  LoadIntoView(ImageView2, d);
  // After LoadIntoView, proc_ is attached to the right view, and the left view's bitmap is passed
  // in; 0.9876 reads "Duplicate - 98.76%".
  const double s = proc_->ComputeSimilarity(*ImageView1->ViewBitmap());
  DupPanel->setText("Duplicate - " + TwoDecimals(s * 100.0) + "%");
  // The full path, which the list may cut, in the status bar's last panel.
  StatusBar->SetPanelText(2, DisplayName(finder_->FileNames[static_cast<size_t>(d)]));
}

void TMainForm::DupListViewChange(QTreeWidgetItem* item) {
  if (!item || !finder_) return;
  const int k = item->data(0, kRecordRole).toInt();
  if (k < 0 || static_cast<size_t>(k) >= finder_->Images.size()) return;
  const bool on = item->checkState(0) == Qt::Checked;
  // SetMark returns false when the core refuses; the box is then cleared with signals blocked, so
  // this handler does not run again.
  if (!job_->SetMark(k, on)) {
    // Refused (a reference file): the box shows the record's mark again.
    const QSignalBlocker block(DupListView);
    item->setCheckState(0, Qt::Unchecked);
  }
  UpdateDeleteAction();
}

void TMainForm::DupListViewColumnClick(int column) {
  // A second click on the same column reverses the order.
  SortAscending = column == SortColumn && sortShown_ ? !SortAscending : true;
  sortShown_ = true;
  SortColumn = column;
  DupListView->header()->setSortIndicator(column, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  const int n = DupListView->topLevelItemCount();
  // With fewer than two rows, only the arrow changes.
  if (n < 2) return;
  QTreeWidgetItem* current = DupListView->currentItem();
  const bool currentSelected = current && current->isSelected();
  const QSignalBlocker block(DupListView);
  sorting_ = true;
  // Taken out and put back whole: one row at a time would cost time in
  // the square of the rows.
  QList<QTreeWidgetItem*> rows = DupListView->invisibleRootItem()->takeChildren();
  // Numbers sort as numbers (dimensions by area, sizes in bytes, dates by
  // time), the mark column by its check state, texts without regard to case.
  auto less = [column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Qt::Unchecked is less than Qt::Checked, so ascending puts unticked rows first.
    if (column == kColMark) return a->checkState(0) < b->checkState(0);
    const QVariant ka = a->data(column, kSortRole), kb = b->data(column, kSortRole);
    // Used only when both rows carry a sort key; the name and folder columns have none and compare
    // their text.
    if (ka.isValid() && kb.isValid()) return QVariant::compare(ka, kb) == QPartialOrdering::Less;
    return QString::compare(a->text(column), b->text(column), Qt::CaseInsensitive) < 0;
  };
  // The sort is stable, so rows that compare equal keep the group's order; descending swaps the
  // arguments instead of reversing, which keeps that order too.
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return SortAscending ? less(a, b) : less(b, a);
  });
  DupListView->addTopLevelItems(rows);
  // The current row and its selection come back with signals still blocked and sorting_ set, so
  // the right view is not reloaded.
  if (current) {
    DupListView->setCurrentItem(current);
    current->setSelected(currentSelected);
  }
  sorting_ = false;
}

void TMainForm::OpenCompare(int row) {
  // Nothing opens without a compare window, or when Prepare declines the row.
  if (!previewForm_) return;
  if (previewForm_->Prepare(row)) previewForm_->exec();
}

void TMainForm::DupListViewDblClick() {
  QTreeWidgetItem* item = DupListView->currentItem();
  if (!item || !item->isSelected() || DupListTag < 0) return;
  // Row numbers follow the list as sorted, not the group's order.
  OpenCompare(DupListView->indexOfTopLevelItem(item));
}

void TMainForm::ImageView1DblClick() {
  QListWidgetItem* entry = FilesListBox->currentItem();
  if (DupListView->topLevelItemCount() == 0 || !entry || !entry->isSelected()) return;
  // Finds the original's row wherever sorting has put it, selects that row and opens the compare
  // window on it.
  const int k = entry->data(kRecordRole).toInt();
  for (int row = 0; row < DupListView->topLevelItemCount(); ++row) {
    if (DupListView->topLevelItem(row)->data(0, kRecordRole).toInt() != k) continue;
    PreviewSelectRow(row);
    OpenCompare(row);
    return;
  }
}

void TMainForm::ImageView2DblClick() {
  QTreeWidgetItem* item = DupListView->currentItem();
  if (DupListView->topLevelItemCount() == 0 || !item || !item->isSelected()) return;
  OpenCompare(DupListView->indexOfTopLevelItem(item));
}

// The list's tool tip becomes the text of the entry under the pointer and changes only when the
// pointer reaches a different entry; the old tip is hidden first so that the new one can show.
void TMainForm::FilesListBoxMouseMove(const QPoint& pos) {
  QListWidgetItem* item = FilesListBox->itemAt(pos);
  if (!item) {
    QToolTip::hideText();
    return;
  }
  if (item == lastHintItem_) return;
  lastHintItem_ = item;
  QToolTip::hideText();
  FilesListBox->setToolTip(item->text());
  ++hintsSet_;
}

QString TMainForm::RowText(int row, int column) const {
  const QTreeWidgetItem* item = DupListView->topLevelItem(row);
  return item ? item->text(column) : QString();
}

bool TMainForm::RowChecked(int row) const {
  const QTreeWidgetItem* item = DupListView->topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

// ---------------------------------------------------- the compare window

int TMainForm::PreviewRowCount() const { return DupListView->topLevelItemCount(); }

// Row numbers here are positions in the duplicates list as currently sorted; -1 means that no row
// is selected.
int TMainForm::PreviewSelectedRow() const {
  QTreeWidgetItem* item = DupListView->currentItem();
  return item && item->isSelected() ? DupListView->indexOfTopLevelItem(item) : -1;
}

void TMainForm::PreviewSelectRow(int row) {
  QTreeWidgetItem* item = DupListView->topLevelItem(row);
  if (!item) return;
  DupListView->setCurrentItem(item);
  // The row is also selected explicitly, since the handlers act only on a row that is both current
  // and selected.
  item->setSelected(true);
  DupListView->scrollToItem(item);
}

int TMainForm::PreviewRowData(int row) const {
  const QTreeWidgetItem* item = DupListView->topLevelItem(row);
  // Returns the row's record index, or -1 when the row does not exist.
  return item ? item->data(0, kRecordRole).toInt() : -1;
}

// Marks set from the compare window go through SetMarked, so the check boxes here are redrawn.
bool TMainForm::PreviewSetMark(int k, bool checked) { return SetMarked(k, checked); }

TDFinder* TMainForm::PreviewFinder() { return finder_; }
int TMainForm::PreviewOriginalData() const { return DupListTag; }

// ---------------------------------------------------- keys and closing

void TMainForm::ReloadViews() {
  // There is nothing to reload during a scan or when no valid group is shown.
  if (scanning_ || !finder_ || DupListTag < 0 || static_cast<size_t>(DupListTag) >= finder_->Images.size()) return;
  LoadIntoView(ImageView1, DupListTag);
  QTreeWidgetItem* item = DupListView->currentItem();
  // The right view is reloaded, and its similarity caption measured again, only when a row is
  // selected.
  if (item && item->isSelected()) DupListViewClick();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Resizes of the two views restart the reload timer, and the event is still passed on.
  if (event->type() == QEvent::Resize && (watched == ImageView1 || watched == ImageView2) && reloadViews_)
    reloadViews_->start();
  if (event->type() == QEvent::MouseMove && watched == FilesListBox->viewport()) {
    FilesListBoxMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (event->type() == QEvent::KeyPress) {
    // The window sees key presses before its controls.
    auto* w = qobject_cast<QWidget*>(watched);
    // Only widgets of this window are handled; key presses in other windows, such as dialogs, are
    // left alone.
    if (w && w->window() == this && w->isWidgetType()) {
      auto* key = static_cast<QKeyEvent*>(event);
      // F1 without modifiers over the lists or the folder box, or over a child of them, opens the
      // results help and is consumed; elsewhere it is passed on.
      if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
          (w == FilesListBox || w == DupListView || w == ScanFolder || FilesListBox->isAncestorOf(w) ||
           DupListView->isAncestorOf(w) || ScanFolder->isAncestorOf(w))) {
        ShowHelpContext(kHelpResults);
        return true;
      }
      // Ctrl+X is Exit everywhere in the window, also in the folder box,
      // whose own Ctrl+X would cut text instead.
      if (key->key() == Qt::Key_X && key->modifiers() == Qt::ControlModifier) {
        MenuFileExit->trigger();
        return true;
      }
      // Character keys only: Escape asks for a stop, any other clears it.
      if (!key->text().isEmpty()) StopAsked = key->key() == Qt::Key_Escape;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // On the first close during a scan, the stop question is asked at once through FinderProgress.
  if (scanning_ && !closeAfterScan_) {
    StopAsked = true;
    FinderProgress(this, std::string(), 0, 100);
    // The close is granted whatever the answer; the scan winds down first,
    // because it still uses the finder and the settings.
    closeAfterScan_ = true;
    if (job_) job_->RequestStop();
    event->ignore();
    hide();
    return;
  }
  // A further close while the scan winds down is refused; the queued close from the scan's final
  // step completes it.
  if (scanning_) {
    event->ignore();
    return;
  }
  // Settings are saved, when the user has chosen that, before the close is accepted.
  FormClose();
  event->accept();
}
