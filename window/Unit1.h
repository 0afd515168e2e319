// The program's one window: the name list, the import and delete commands, the progress
// bar. Free of any platform: the window layer builds it from its description.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "purge/purge_run.h"
#include "window/controls.h"

namespace folderpurge::ui {

// The form description: places and sizes in 96-dpi pixels, captions, tab order, settings.
const FormDescription& Form1Description();

class TForm1 : public TForm {
 public:
  TForm1();

  TListBox* lst_dir;
  TButton* Button1;
  TButton* Button2;
  TOpenDialog* dlgOpen1;
  TProgressBar* ProgressBar1;
  TLabel* Label1;
  TLabel* Label2;  // the count as the run goes, then the totals

  void Button1Click(TObject* sender);  // import a name list
  // Deletes the listed folders. The run goes on off the window's thread with Button1
  // disabled and Button2 captioned 停止: a click on it (or Esc) asks the run to stop, and the
  // window stays. Label2 counts the entries removed as the run goes; the closing box comes
  // when it has ended, and tells every line that did not go. Closing the window stops the run
  // and ends the program.
  void Button2Click(TObject* sender);
  // A list dropped onto the window: one file is imported as Button1's dialog would; anything
  // else gives an error box and changes nothing. Nothing while a run is under way.
  void FormDropFiles(TObject* sender, const std::vector<std::string>& paths);
  bool Running() const { return purge_run_.Running(); }

  // The folder the listed names are relative to: the executable's own unless set (tests).
  std::string BaseFolder() const;
  void SetBaseFolder(std::string base) { base_folder_ = std::move(base); }

 private:
  struct RunState;
  // The import's end, after the list file was read: the lines, or the error box.
  void LoadList(const std::string& path, std::string bytes, std::error_code read_error);
  void SetRunning(bool running);
  void ShowProgress();
  void ShowRunEnd(const RunState& run);
  void SaveReport(const std::string& report);

  TOpenDialog open_dialog_;
  TSaveDialog save_dialog_;
  std::string base_folder_;
  std::shared_ptr<RunState> run_;  // the run under way, or the last one
  TTimer progress_timer_;          // Label2 while a run is under way
  // Last, so that it goes first: a run still under way is stopped and waited for before the
  // controls it reports to are destroyed.
  BackgroundWork purge_run_;
};

extern TForm1* Form1;

}  // namespace folderpurge::ui
