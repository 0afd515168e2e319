// The program's one window: the name list, the import and delete commands, the progress
// bar. Free of any platform: the window layer builds it from its description.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "purge/purge_run.h"
#include "window/controls.h"
#include "window/report_text.h"

namespace folderpurge::ui {

// The form description: places and sizes in 96-dpi pixels, captions, tab order, settings.
const FormDescription& Form1Description();

class TForm1 : public TForm {
 public:
  TForm1();
  // Stops a run and a preview under way at once, then waits for both (their members).
  ~TForm1() override;

  TListBox* lst_dir;
  TButton* Button1;
  TButton* Button2;
  TOpenDialog* dlgOpen1;
  TProgressBar* ProgressBar1;
  TLabel* Label1;
  // The preview's tally, then its totals; the count as a run goes, then the run's totals.
  TLabel* Label2;

  // Imports a name list. Once its lines are shown (before the box that says so) a preview
  // starts: a dry run of the list in the background, changing nothing, each row's mark and
  // tooltip showing what its line would do as soon as that is known, Label2 the tally.
  void Button1Click(TObject* sender);
  // Deletes the listed folders. A preview still going is stopped, and the run does not wait
  // for it. The run goes on off the window's thread with Button1 disabled and Button2
  // captioned 停止: a click on it (or Esc) asks the run to stop, and the window stays. Label2
  // counts the entries removed as the run goes (after a finished preview out of the entries it
  // found, with the time left); each row's mark shows its line's outcome as it is reported;
  // the closing box comes when the run has ended, and tells every line that did not go.
  // Closing the window stops the run (and a preview) and ends the program.
  void Button2Click(TObject* sender);
  // A list dropped onto the window: one file is imported as Button1's dialog would; anything
  // else gives an error box and changes nothing. Nothing while a run is under way.
  void FormDropFiles(TObject* sender, const std::vector<std::string>& paths);
  bool Running() const { return purge_run_.Running(); }
  // A preview is going on, or one asked to stop has not ended yet.
  bool Previewing() const {
    return (preview_work_ && preview_work_->Running()) || !retired_previews_.empty();
  }

  // The folder the listed names are relative to: the executable's own unless set (tests).
  std::string BaseFolder() const;
  void SetBaseFolder(std::string base) { base_folder_ = std::move(base); }

 private:
  struct RowFeed;
  struct RunState;
  struct PreviewState;
  // The import's end, after the list file was read: the lines and their preview, or the
  // error box.
  void LoadList(const std::string& path, std::string bytes, std::error_code read_error);
  void SetRunning(bool running);
  void ShowProgress();
  void ShowRunEnd(const RunState& run);
  void SaveReport(const std::string& report);
  void StartPreview();
  // Asks a preview under way to stop, without waiting for it: nothing it reports from now on
  // reaches the window.
  void StopPreview();
  void ShowPreview();
  void PreviewDone(const std::shared_ptr<PreviewState>& preview, std::exception_ptr error);
  // The rows' marks and words a preview or a run reported since the last call, shown when
  // it is the one the rows are now for (`generation`).
  void TakeRows(RowFeed& feed, std::uint64_t generation);
  // Label2's caption, and its whole text as its tooltip.
  void SetLabel2(std::string text);

  TOpenDialog open_dialog_;
  TSaveDialog save_dialog_;
  std::string base_folder_;
  std::shared_ptr<RunState> run_;          // the run under way, or the last one
  TTimer progress_timer_;                  // Label2 and the rows while a run is under way
  std::shared_ptr<PreviewState> preview_;  // the list's preview, under way or done
  TTimer preview_timer_;                   // Label2 and the rows while a preview goes
  // What the rows' marks and tooltips are now for: a new list or a run starts a new
  // generation, so a late report of an earlier one never reaches them.
  std::uint64_t rows_generation_ = 0;
  RowWords row_words_;     // the rows' tooltips
  bool rows_dry_ = false;  // row_words_ come from a preview
  std::chrono::steady_clock::time_point run_start_;
  std::uint64_t run_expected_ = 0;        // entries the finished preview found; 0: no estimate
  std::uint64_t run_space_expected_ = 0;  // and the space they take, in bytes
  // Last, so that they go first: a preview or a run still under way is stopped and waited for
  // before the controls it reports to are destroyed. A preview asked to stop goes to
  // retired_previews_ until its completion comes, so that a new one need not wait for it.
  std::vector<std::unique_ptr<BackgroundWork>> retired_previews_;
  std::unique_ptr<BackgroundWork> preview_work_;
  BackgroundWork purge_run_;
};

extern TForm1* Form1;

}  // namespace folderpurge::ui
