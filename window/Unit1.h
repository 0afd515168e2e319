// The program's one window: the name list, the import and delete commands, the progress
// bar. Free of any platform: the window layer builds it from its description.
#pragma once

#include <string>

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
  // Deletes the listed folders. The run goes on off the window's thread with both buttons
  // disabled; its closing box comes when it has ended. Closing the window stops it.
  void Button2Click(TObject* sender);
  bool Running() const { return purge_run_.Running(); }

  // The folder the listed names are relative to: the executable's own unless set (tests).
  std::string BaseFolder() const;
  void SetBaseFolder(std::string base) { base_folder_ = std::move(base); }

 private:
  void SetCommandsEnabled(bool enabled);
  void ShowRunEnd(const PurgeReport& report, TextEncoding encoding);

  TOpenDialog open_dialog_;
  std::string base_folder_;
  // Last, so that it goes first: a run still under way is stopped and waited for before the
  // controls it reports to are destroyed.
  BackgroundWork purge_run_;
};

extern TForm1* Form1;

}  // namespace folderpurge::ui
