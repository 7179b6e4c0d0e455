#include "walltune.h"

#include "app/state/app_state.h"
#include "message_box.h"
#include "ui/resources/artwork.h"
#include "ui_state.h"
#include "walltunedlg.h"

CWallTuneApp::CWallTuneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("WallTune"));
    setApplicationVersion(QStringLiteral("1.04"));
    setOrganizationName(QStringLiteral("WallTune"));
    setWindowIcon(artwork::AppIcon());
}

int CWallTuneApp::InitInstance() {
    CMessageBoxMessages messages;
    walltune::SetMessages(&messages);
    CreateFonts(Ui());
    {
        CWallTuneDlg dlg(walltune::State(), messages);
        dlg.exec();
    }
    ReleaseFonts(Ui());
    artwork::ReleaseBitmaps();
    walltune::SetMessages(nullptr);
    return 0;
}
