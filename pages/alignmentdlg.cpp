#include "alignmentdlg.h"

CAlignmentDlg::CAlignmentDlg(QWidget* parent) : CPageDlg(parent) {}

bool CAlignmentDlg::OnInitDialog() { return true; }
