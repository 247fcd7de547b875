// What the user can do with the result rows and the buttons beside Search. Each runs on the
// window's thread, called from the event dispatch.
#pragma once

void ActionOpen();             // menu command 1
void ActionDownload();         // menu command 2, and Enter on the result list
void ActionPreview();          // menu command 3
void ActionDoubleClickOpen();  // double-click on a row, or the list's activate event
void ActionClearCache();       // button 3
void ActionHomepage();         // button 6
