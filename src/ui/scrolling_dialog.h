#pragma once

class QDialog;
class QLayout;

// Lays out `dialog` as `content` above `buttons`. Where the screen has room for the dialog,
// it looks and sizes as it would without this. Where the screen's available height is less
// than the dialog's, each time the dialog is shown it is made as tall as the screen allows and
// its content scrolls, so the buttons stay in reach. User-interface thread.
void LayOutScrollingDialog(QDialog* dialog, QLayout* content, QLayout* buttons);
