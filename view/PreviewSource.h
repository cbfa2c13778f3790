#pragma once
// What the Visual Compare window reads from the main window's duplicates
// list: its rows, the selection, each row's record index and check box, and
// the finder holding the file names and records.

class TDFinder;

class TPreviewSource {
 public:
  virtual ~TPreviewSource() = default;
  // Number of rows of the duplicates list.
  virtual int PreviewRowCount() const = 0;
  // The selected row, -1 if none.
  virtual int PreviewSelectedRow() const = 0;
  // Moves the list's selection; the main window's row-change handler runs.
  virtual void PreviewSelectRow(int row) = 0;
  // Index k of the row's record (into FileNames and Images).
  virtual int PreviewRowData(int row) const = 0;
  // Marks or clears record k, through the one core call that refuses to
  // mark a reference file, and shows the result in the check boxes of the
  // rows. Returns false when refused.
  virtual bool PreviewSetMark(int k, bool checked) = 0;
  virtual TDFinder* PreviewFinder() = 0;
  // Index k of the record the listed rows are duplicates of (the group's
  // original), -1 when unknown.
  virtual int PreviewOriginalData() const { return -1; }
};
