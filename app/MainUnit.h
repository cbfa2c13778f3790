#pragma once
// TMainForm: the program's main window. It owns the settings, the duplicate
// finder and the file finder; it runs a scan on the user-interface thread
// with progress and the stop question, lists the images that have
// duplicates, marks the lesser copies, lets the user browse and compare the
// groups, and deletes the files the user marked.

#include <QMainWindow>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <string>

#include "finder/Deletion.h"
#include "view/PreviewSource.h"

class QAbstractItemView;
class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TButtonEdit;
class TDFinder;
class TFindFile;
class TImageIO;
class TImageProc;
class TImageView;
class TKelvaneStatusBar;
class TPreviewForm;
class TScanJob;
enum class TFileActionKind;
class TDImage;
class TSettings;

// Draws the rows of the duplicates list: the row of the selected image in
// the colour of the "Original" caption, wherever sorting puts it, every other
// row in the colour of "Duplicate".
class TDupRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TMainForm : public QMainWindow, public TPreviewSource {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The compare window the duplicates list opens (created by the program
  // after the main window).
  void SetPreviewForm(TPreviewForm* form) { previewForm_ = form; }

  // State.
  bool StopAsked = false;
  TDFinder* Finder() const { return finder_; }
  TScanJob* Job() const { return job_.get(); }
  TFindFile* FileFinder() const { return fileFinder_; }
  TSettings* SettingsObject() const { return settings_.get(); }
  bool Scanning() const { return scanning_; }
  // Index of the image whose duplicates are listed, or -1.
  int DupListTag = -1;
  // Column the duplicates list was last sorted by, and in which order.
  int SortColumn = 0;
  bool SortAscending = true;

  // Controls.
  QWidget* MainPanel;
  QWidget* DeletePanel;
  QStackedWidget* Panels = nullptr;
  QLabel* DuplPanel;
  QListWidget* FilesListBox;
  TButtonEdit* ScanFolder;
  QTreeWidget* DupListView;
  QLabel* OrigPanel;
  QLabel* DupPanel;
  TImageView* ImageView1;
  TImageView* ImageView2;
  QPushButton* StartScanButton;
  QPushButton* DeleteAllButton;
  QListWidget* DeleteListBox;
  QLabel* DeleteHeader = nullptr;
  QPushButton* NewScanButton;
  TKelvaneStatusBar* StatusBar;
  QToolBar* ToolBar;
  QMenu* FileMenu;
  QMenu* HelpMenu;
  QAction* ActionNewScan;
  QAction* ActionStartScan;
  QAction* ActionStopScan;
  QAction* ActionOptions;
  QAction* ActionDeleteSelected;
  QAction* ActionMoveMarked;
  QAction* ActionCopyMarked;
  // Checked: a moved or copied file goes to its folder's path relative to
  // the scanned folder below the chosen folder.
  QAction* ActionKeepStructure;
  QAction* ActionExport;
  QAction* MenuHelpHelp;
  QAction* MenuHelpHomepage;
  QAction* MenuHelpTellAFriend;
  QAction* MenuHelpSupport;
  QAction* MenuHelpAbout;
  QAction* MenuFileExit;
  QAction* ActionMarkLesser;
  QAction* ActionUnmarkAll;
  QAction* ActionInvertGroup;
  QMenu* EditMenu;
  // The context menu while it is open (for tests), else null.
  QMenu* lastMenu_ = nullptr;
  QToolButton* StopScanToolButton;

  // Commands.
  void ActionStartScanExecute();
  // Puts folder into the folder box and scans it.
  void StartScanOf(const std::string& folder);
  void ActionStopScanExecute();
  void ActionNewScanExecute();
  void ActionOptionsExecute();
  void ActionDeleteSelectedExecute();
  // Move or copy the marked files into a folder the user picks (outside the
  // scanned folder and the reference folders), with the checks of a
  // deletion, and list each outcome.
  void ActionMoveMarkedExecute();
  void ActionCopyMarkedExecute();
  // Deletes, moves or copies every marked file through the scan job
  // (reference copies are passed by and listed as kept), lists each outcome
  // under header with a count of those done, and shows that list.
  void ActOnMarked(TFileActionKind kind, const std::string& folder, const QString& header, const QString& done,
                   bool keepStructure = false);
  // Writes the groups as CSV, or as JSON when the chosen name ends in .json
  // (the schema of tarvelle-cli scan --format json).
  void ActionExportExecute();
  // Files that could not be read, then folders that could not be listed.
  std::vector<std::string> UnreadableNames() const;
  // Enables "Delete Selected" only while the results panel is in front, no
  // scan runs and at least one listed file is marked.
  void UpdateDeleteAction();
  // Marks: the records of the group on view, marks shown again in the
  // list's check boxes, one mark set, the automatic rule again, and every
  // picture of the group but the largest marked.
  std::vector<int> GroupOfShownImage() const;
  void ShowMarks();
  // Loads the two pictures again at the views' present size.
  void ReloadViews();
  // Marks or clears record k through the core (refused for a reference
  // file) and shows the marks; returns false when refused.
  bool SetMarked(int k, bool on);
  // Record k's file lies in one of the reference folders.
  bool IsReference(int k) const;
  void MarkLesserCopies();
  void MarkAllButLargest();
  // The context menu of either list at pos (viewport coordinates).
  void ShowListMenu(QAbstractItemView* list, const QPoint& pos);
  void ScanFolderButtonClick();
  void MenuHelpHelpClick();
  void MenuHelpAboutClick();

  // Browsing.
  void FilesListBoxClick();
  void DupListViewClick();
  void DupListViewColumnClick(int column);
  void DupListViewDblClick();
  void ImageView1DblClick();
  void ImageView2DblClick();
  // Opens the compare window at a row of the duplicates list.
  void OpenCompare(int row);

  // Progress of the scan (the walk's reports have maximum 0); asks whether
  // to stop when Escape was pressed.
  void FinderProgress(void* sender, const std::string& text, int position, int maximum);
  void SetControlsEnabled(bool value);

  // The duplicates list's row texts, for tests and sorting.
  QString RowText(int row, int column) const;
  bool RowChecked(int row) const;

  // TPreviewSource: what the compare window reads from the duplicates list.
  int PreviewRowCount() const override;
  int PreviewSelectedRow() const override;
  void PreviewSelectRow(int row) override;
  int PreviewRowData(int row) const override;
  bool PreviewSetMark(int k, bool checked) override;
  TDFinder* PreviewFinder() override;
  int PreviewOriginalData() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenusAndToolBar();
  void CreateMainPanel();
  void CreateDeletePanel();
  void FormCreate();
  void FormClose();
  void ScanFolderChange(const QString& text);
  void DupListViewChange(QTreeWidgetItem* item);
  void FilesListBoxMouseMove(const QPoint& pos);
  void AddDupRow(int index);
  void LoadIntoView(TImageView* view, int index);
  void ReportUnreadable();
  // Asks for the target folder, checks it, asks to go ahead and moves or
  // copies the marked files.
  void TransferMarked(bool copy);
  // Runs a handler; a failure it raises is shown the way the program
  // reports errors and does not leave the handler's caller.
  void Guard(const std::function<void()>& handler);

  std::unique_ptr<TSettings> settings_;
  // The scan and its result; finder_ and fileFinder_ are its parts.
  std::unique_ptr<TScanJob> job_;
  TDFinder* finder_ = nullptr;
  TFindFile* fileFinder_ = nullptr;
  std::unique_ptr<TImageIO> io_;
  std::unique_ptr<TImageProc> proc_;
  TPreviewForm* previewForm_ = nullptr;
  bool scanning_ = false;
  bool sorting_ = false;
  QTimer* reloadViews_ = nullptr;
  // The list shows a sort order of its own (a column was clicked since it
  // was filled).
  bool sortShown_ = false;
  // A close was granted while a scan ran: the scan winds down, then the
  // window closes.
  bool closeAfterScan_ = false;
  bool filling_ = false;
  QListWidgetItem* lastHintItem_ = nullptr;
  // The folder the marked files were last moved or copied to.
  std::string transferFolder_;
  int hintsSet_ = 0;

 public:
  // How often the file list's hint text was replaced (for tests).
  int HintsSet() const { return hintsSet_; }
};
