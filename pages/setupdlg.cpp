#include "setupdlg.h"

CSetupDlg::CSetupDlg(QWidget* parent) : CPageDlg(parent) {}

bool CSetupDlg::OnInitDialog() { return true; }
