// OkImgView: printing the figure, to a printer through the print dialog or
// to a command of the user's.  An engine graphic goes through the engine's
// print context (the enclosing figure element, caption and all, when there
// is one); an RGB image file is copied unchanged.

#include <Xm/Xm.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "docwindows/print_job.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"
#include "viewers/viewers.h"

namespace {

constexpr size_t kCopyBlock = 10240;

// Prints an engine graphic: its figure element when it has one, else the
// picture file alone.
bool renderGraphic(OkImgView* self, OkPrintJob& job, std::FILE* out) {
    _BklBook* book = self->bklView != nullptr ? BKLinqBook(self->bklView) : nullptr;
    _BklPrint* pc = job.newPrintContext(book, "fulltext.pv", out);
    if (pc == nullptr) return false;
    // An engine that will not go on has printed nothing: that is a failed
    // print, never a job of an empty page.
    if (BKLprintControl(pc, 1) != 0) {
        BKLdestroyPrintContext(pc);
        job.fail("printGrfxErr");
        return false;
    }
    unsigned long figure = BKLgetNamedAncestor(book, self->element, "FIGURE");
    int status = figure != 0 ? BKLprintElement(pc, figure, 1) : BKLprintGraphic(pc, self->path.data);
    BKLdestroyPrintContext(pc);
    if (status != 0 && BKLgetError(BKLinqContext(book)) > 0) {
        job.fail("printGrfxErr");
        return false;
    }
    return true;
}

// Copies the image file as it is.  A file that cannot be read, or a write
// that does not take a whole block, fails the print: never a silent cut.
bool copyImageFile(OkImgView* self, OkPrintJob& job, std::FILE* out) {
    int fd = open(self->path.data, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        job.fail("printGrfxErr");
        return false;
    }
    unsigned char block[kCopyBlock];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && std::fwrite(block, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    close(fd);
    if (!ok) job.fail("printGrfxErr");
    return ok;
}

bool renderFigure(void* owner, OkPrintJob& job, std::FILE* out) {
    auto* self = static_cast<OkImgView*>(owner);
    if (self->image != nullptr && self->image->graphic != nullptr) return renderGraphic(self, job, out);
    if (self->type == kFigRGB) return copyImageFile(self, job, out);
    return true;  // nothing else prints
}

}  // namespace

void OkImgView::printCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkImgView*>(clientData);
    OkPrintJob::Setup setup = {};
    setup.parent = self->baseWidget();
    setup.resClass = self->className();
    setup.prefix = "Vistrel";
    setup.graphicsToggle = false;
    setup.pipeForm = true;
    setup.autoUnmanage = true;
    setup.fileLabel = false;
    setup.printButtonInsensitive = false;
    setup.helpId = OkWindowPrint::helpId("vsrhelp_printinfo");
    self->print.open(setup, renderFigure, self);
}
