#pragma once
// A page's own dialogs (alert, confirm, prompt, and the confirmation a page's beforeunload asks
// for) go through the platform's alert presenter (platform/Alert.h), like the library's own alerts:
// on the WebKit platform a GTK dialog that code can answer and that is recorded
// (WebKitAlert.h). WebKit's built-in dialog would run a modal main loop of its own and hold the
// host's loop, its timers and every later statement until someone answered it.
//
// The alert: the page's origin as the title, the page's text as the message (plain text, never
// markup), and the buttons
//   alert           OK (index 0)
//   confirm         Cancel (0), OK (1)
//   prompt          Cancel (0), OK (1), with a text field holding the page's default text
//   beforeunload    Stay (0), Leave (1)
// OK and Leave are the accepting answers: confirm() gives true, prompt() the field's text,
// and the page is left. Cancel and Stay give false, null, and the page stays. Until the user
// answers, the page's script waits (that is what these functions do in every browser); the host's
// loop does not.
//
// Main thread only.

#include <memory>
#include <string>

typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace vlm::platform::webkit {

// Whether a dialog shown by showPageDialog still waits for its answer (false once answered, or
// once the alert presenter let it go unanswered: WebKit then gets the refusing answer).
class PageDialogHandle {
  public:
    PageDialogHandle() = default;
    explicit PageDialogHandle(std::weak_ptr<const bool> open) : open_(std::move(open)) {}
    bool isOpen() const {
        auto open = open_.lock();
        return open && *open;
    }

  private:
    std::weak_ptr<const bool> open_;
};

// Shows `dialog` (WebKit's script-dialog signal; a reference is kept until it is answered) for
// the page at `pageURL` and returns at once. When the alert is answered, the answer goes to the
// page.
PageDialogHandle showPageDialog(WebKitScriptDialog* dialog, const std::string& pageURL);

// The title of a page dialog: the scheme, host and port of `pageURL` ("http://127.0.0.1:8080"),
// without credentials; an about: URL as it is; for other URLs without a host only the scheme
// ("data:").
std::string pageDialogTitle(const std::string& pageURL);

}  // namespace vlm::platform::webkit
