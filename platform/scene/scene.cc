// Scene graph, scene-file reader and examining viewer.
#include "platform/scene/scene.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <Xm/Form.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "glwidget/glwidget.h"

namespace {

// Set by SoXt::init and read by SoXt::initialized; the viewer does not consult it.
bool g_initialized = false;

constexpr float kPi = 3.14159265358979f;

// Reads one number of a node line; false at the end or on a bad token.
bool number(char *&p, float &out) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return false;
    char *end = nullptr;
    // strtod reports overflow through errno and does not clear it on success, so an old error
    // would otherwise spoil a good number.
    errno = 0;
    double v = std::strtod(p, &end);
    // strtod also accepts "inf" and "nan", hence the finite test. The limit of 1e6 keeps
    // coordinates well inside the 1e9 start values of the box in redraw.
    if (end == p || errno != 0 || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
    // The whole token must be a number: "1.5x" stops at the x and is refused.
    if (*end != '\0' && *end != ' ' && *end != '\t') return false;
    out = static_cast<float>(v);
    // The caller's position moves past the token only on success.
    p = end;
    return true;
}

// h is half the edge. Each face is built from its normal n and two axes u and v lying in the face.
void drawCube(float h) {
    static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    glBegin(GL_QUADS);
    for (const auto &n : normals) {
        // Two axes spanning the face.
        float u[3] = {n[1] != 0 || n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0};
        // v is the cross product n x u. For n = (0, 0, 1), u is (1, 0, 0) and v is (0, 1, 0), so
        // the corners run counterclockwise seen from outside.
        float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        glNormal3fv(n);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto &c : corners)
            glVertex3f(h * (n[0] + c[0] * u[0] + c[1] * v[0]), h * (n[1] + c[0] * u[1] + c[1] * v[1]),
                       h * (n[2] + c[0] * u[2] + c[1] * v[2]));
    }
    glEnd();
}

void drawSphere(float r) {
    const int stacks = 16, slices = 24;
    for (int i = 0; i < stacks; ++i) {
        // The bands run from pole to pole in latitude; band i lies between a0 and a1, and the
        // first starts at -pi/2.
        float a0 = kPi * (-0.5f + float(i) / stacks), a1 = kPi * (-0.5f + float(i + 1) / stacks);
        glBegin(GL_QUAD_STRIP);
        // j reaches slices itself, so the strip returns to its first meridian and closes.
        for (int j = 0; j <= slices; ++j) {
            float b = 2 * kPi * float(j) / slices;
            for (float a : {a1, a0}) {
                float x = std::cos(a) * std::cos(b), y = std::sin(a), z = std::cos(a) * std::sin(b);
                // A point of the unit sphere is also its own normal; only the vertex is scaled by
                // r.
                glNormal3f(x, y, z);
                glVertex3f(r * x, r * y, r * z);
            }
        }
        glEnd();
    }
}

void drawCone(float r, float h) {
    const int slices = 24;
    // The side normal leans up by r / h. SoShape::render passes h = 2r, so the slope is 0.5 and
    // the normal at angle 0 is about (0.894, 0.447, 0). h must not be 0.
    const float slope = r / h;
    glBegin(GL_TRIANGLES);
    for (int j = 0; j < slices; ++j) {
        float b0 = 2 * kPi * float(j) / slices, b1 = 2 * kPi * float(j + 1) / slices;
        float n = 1.0f / std::sqrt(1 + slope * slope);
        glNormal3f(std::cos(b0) * n, slope * n, std::sin(b0) * n);
        glVertex3f(r * std::cos(b0), -h / 2, r * std::sin(b0));
        // The apex has no single normal, so each slice uses the one halfway between its two edges.
        glNormal3f(std::cos((b0 + b1) / 2) * n, slope * n, std::sin((b0 + b1) / 2) * n);
        glVertex3f(0, h / 2, 0);
        glNormal3f(std::cos(b1) * n, slope * n, std::sin(b1) * n);
        glVertex3f(r * std::cos(b1), -h / 2, r * std::sin(b1));
        // The second triangle of the slice is its part of the base, facing down.
        glNormal3f(0, -1, 0);
        glVertex3f(0, -h / 2, 0);
        glVertex3f(r * std::cos(b0), -h / 2, r * std::sin(b0));
        glVertex3f(r * std::cos(b1), -h / 2, r * std::sin(b1));
    }
    glEnd();
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

void SoNode::ref() { ++refs_; }

void SoNode::unref() {
    // The node may be gone after this call, so a caller must not use it again without a reference
    // of its own. Nodes must come from new.
    if (--refs_ <= 0) delete this;
}

SoShape::SoShape(Kind kind, const float colour[3], const float position[3], float size)
    : kind_(kind), size_(size) {
    std::memcpy(colour_, colour, sizeof colour_);
    std::memcpy(position_, position, sizeof position_);
}

// The shapes are drawn around the origin and moved into place; the pushed matrix keeps that move
// from the next sibling. size_ is the full extent: size 2 gives a cube of edge 2, a sphere of
// radius 1, or a cone of radius 1 and height 2.
void SoShape::render() const {
    glPushMatrix();
    glTranslatef(position_[0], position_[1], position_[2]);
    glColor3fv(colour_);
    switch (kind_) {
    case Cube: drawCube(size_ / 2); break;
    case Sphere: drawSphere(size_ / 2); break;
    case Cone: drawCone(size_ / 2, size_); break;
    }
    glPopMatrix();
}

// The box is only widened, so the first caller must start with lo above hi, as redraw does.
// Position plus and minus half the size encloses each of the three kinds.
void SoShape::extend(float lo[3], float hi[3]) const {
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::fmin(lo[i], position_[i] - size_ / 2);
        hi[i] = std::fmax(hi[i], position_[i] + size_ / 2);
    }
}

SoSeparator::~SoSeparator() {
    // Gives back the references taken in addChild; a child that someone else holds lives on.
    for (SoNode *child : children_) child->unref();
}

void SoSeparator::addChild(SoNode *child) {
    if (child == nullptr) return;
    // Each addition takes its own reference, so a child added twice is released twice.
    child->ref();
    children_.push_back(child);
}

// The pointer is lent, with no reference taken; an index out of range gives null.
SoNode *SoSeparator::getChild(int index) const {
    return index >= 0 && index < getNumChildren() ? children_[static_cast<size_t>(index)] : nullptr;
}

void SoSeparator::render() const {
    for (const SoNode *child : children_) child->render();
}

void SoSeparator::extend(float lo[3], float hi[3]) const {
    for (const SoNode *child : children_) child->extend(lo, hi);
}

// ---------------------------------------------------------------------------
// Reading

SoInput::~SoInput() { closeFile(); }

// The former file is closed first, so one object can read several files in turn. okIfNotFound
// silences the message only; the result is FALSE either way.
SbBool SoInput::openFile(const char *name, SbBool okIfNotFound) {
    closeFile();
    line_ = 0;
    if (name != nullptr) file_ = std::fopen(name, "r");
    // A null name opens nothing and may leave errno at 0, in which case ENOENT supplies the text.
    if (file_ == nullptr && !okIfNotFound)
        std::fprintf(stderr, "scene: cannot open %s: %s\n", name != nullptr ? name : "(null)",
                     std::strerror(errno != 0 ? errno : ENOENT));
    return file_ != nullptr ? TRUE : FALSE;
}

void SoInput::closeFile() {
    if (file_ != nullptr) std::fclose(file_);
    // Cleared so that closing again, as the destructor does, has no effect.
    file_ = nullptr;
}

// Reads one node per call. TRUE with a node means a shape was read, TRUE with null means no line
// was left, and FALSE means there was no open file or the line was bad. A caller repeats the call
// until node is null.
SbBool SoDB::read(SoInput *in, SoNode *&node) {
    node = nullptr;
    if (in == nullptr || in->file_ == nullptr) return FALSE;
    char line[1024];
    while (std::fgets(line, sizeof line, in->file_) != nullptr) {
        // Blank and comment lines count too, so line_ gives the place in the file where reading
        // stopped.
        ++in->line_;
        size_t len = std::strlen(line);
        // A full buffer without a newline is a line cut short by fgets. It is refused, or its rest
        // would be read as a line of its own.
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !std::feof(in->file_)) return FALSE;
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '#') continue;
        if (std::memchr(line, '\0', len) != nullptr && std::strlen(line) != len) return FALSE;
        static const struct {
            const char *word;
            SoShape::Kind kind;
        } kShapes[] = {{.word = "cube", .kind = SoShape::Cube},
                       {.word = "sphere", .kind = SoShape::Sphere},
                       {.word = "cone", .kind = SoShape::Cone}};
        char *word = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        const size_t wlen = static_cast<size_t>(p - word);
        const SoShape::Kind *kind = nullptr;
        // Length and letters must both match, so "cubes" and "Cube" are refused.
        for (const auto &s : kShapes)
            if (std::strlen(s.word) == wlen && std::strncmp(word, s.word, wlen) == 0) kind = &s.kind;
        if (kind == nullptr) return FALSE;
        // Colour, position and size in that order: "cube 1 0 0 0 2 0 1.5" is a red cube at (0, 2,
        // 0) of size 1.5.
        float v[7];
        for (float &f : v)
            if (!number(p, f)) return FALSE;
        while (*p == ' ' || *p == '\t') ++p;
        // Anything after the seventh number makes the line bad.
        if (*p != '\0') return FALSE;
        for (int i = 0; i < 3; ++i)
            if (v[i] < 0 || v[i] > 1) return FALSE;
        // The size must be above 0; drawCone divides by it.
        if (!(v[6] > 0)) return FALSE;
        // No reference is taken here; the one who receives the node takes it, for example through
        // addChild.
        node = new SoShape(*kind, v, v + 3, v[6]);
        return TRUE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Viewer

Widget SoXt::init(Widget topLevel) {
    // Only notes the call; the toolkit must already be running, since the widget is handed in.
    g_initialized = true;
    return topLevel;
}

bool SoXt::initialized() { return g_initialized; }

void SoXt::show(Widget widget) {
    if (widget == nullptr) return;
    // A shell is not managed by a parent and has to be popped up instead.
    if (XtIsShell(widget))
        XtPopup(widget, XtGrabNone);
    else
        XtManageChild(widget);
}

// The three unnamed arguments have no effect. Without a parent, GLX or a fitting visual the
// constructor returns early and creates no drawing area; show, hide and redraw test area_ for
// that.
SoXtExaminerViewer::SoXtExaminerViewer(Widget parent, const char *name, SbBool, BuildFlag, Type) {
    if (parent == nullptr) return;
    Display *display = XtDisplay(parent);
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase)) return;
    // Sizes are followed by a value and flags stand alone; None ends the list. redraw relies on
    // the double buffer and the depth buffer.
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                        GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, None};
    XVisualInfo *visual = glXChooseVisual(display, XScreenNumberOfScreen(XtScreen(parent)), attributes);
    if (visual == nullptr) return;
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], const_cast<char*>(GLwNvisualInfo), visual); n++;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); n++;
    area_ = GLwCreateMDrawingArea(parent, const_cast<char *>(name != nullptr ? name : "examiner"), args, n);
    // The widget keeps the pointer for its life and does not free what it is
    // given: the visual goes when the widget does, also after this viewer.
    XtAddCallback(area_, XmNdestroyCallback, freeVisualCB, visual);
    // These callbacks carry `this`, so the destructor has to remove them with the same function
    // and data.
    XtAddCallback(area_, GLwNginitCallback, ginitCB, this);
    XtAddCallback(area_, GLwNexposeCallback, exposeCB, this);
    XtAddCallback(area_, GLwNresizeCallback, exposeCB, this);
    XtAddCallback(area_, GLwNinputCallback, inputCB, this);
    XtAddCallback(area_, XmNdestroyCallback, destroyedCB, this);
}

SoXtExaminerViewer::~SoXtExaminerViewer() {
    // Releases the scene while the widget still exists, since setSceneGraph also redraws.
    setSceneGraph(nullptr);
    if (area_ != nullptr) {
        Display *display = XtDisplay(area_);
        // The callbacks go before the widget does, because Xt may put off the destruction and
        // would then call into a deleted viewer.
        XtRemoveCallback(area_, XmNdestroyCallback, destroyedCB, this);
        XtRemoveCallback(area_, GLwNginitCallback, ginitCB, this);
        XtRemoveCallback(area_, GLwNexposeCallback, exposeCB, this);
        XtRemoveCallback(area_, GLwNresizeCallback, exposeCB, this);
        XtRemoveCallback(area_, GLwNinputCallback, inputCB, this);
        if (context_ != nullptr) {
            // The context is let go before it is destroyed, as a current context would linger.
            glXMakeCurrent(display, None, nullptr);
            glXDestroyContext(display, static_cast<GLXContext>(context_));
        }
        XtDestroyWidget(area_);
    }
    context_ = nullptr;
    area_ = nullptr;
}

void SoXtExaminerViewer::setSceneGraph(SoNode *root) {
    // The new root is referenced before the old one is released. Setting the same root again would
    // otherwise delete it when the viewer holds its last reference.
    if (root != nullptr) root->ref();
    if (root_ != nullptr) root_->unref();
    root_ = root;
    redraw();
}

void SoXtExaminerViewer::show() {
    if (area_ != nullptr) XtManageChild(area_);
}

void SoXtExaminerViewer::hide() {
    if (area_ != nullptr) XtUnmanageChild(area_);
}

// False means nothing was drawn: no widget, context or window yet, or the context could not be
// made current.
bool SoXtExaminerViewer::redraw() {
    if (area_ == nullptr || context_ == nullptr || !XtIsRealized(area_)) return false;
    Display *display = XtDisplay(area_);
    if (!glXMakeCurrent(display, XtWindow(area_), static_cast<GLXContext>(context_))) return false;
    Dimension width = 1, height = 1;
    XtVaGetValues(area_, XmNwidth, &width, XmNheight, &height, nullptr);
    glViewport(0, 0, width, height);
    glClearColor(0.18f, 0.2f, 0.26f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (root_ != nullptr) {
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        root_->extend(lo, hi);
        float centre[3], radius = 0;
        for (int i = 0; i < 3; ++i) {
            // A graph without shapes leaves lo above hi; the box then shrinks to the origin.
            if (lo[i] > hi[i]) lo[i] = hi[i] = 0;
            centre[i] = (lo[i] + hi[i]) / 2;
            radius = std::fmax(radius, (hi[i] - lo[i]) / 2);
        }
        // One cube of size 2 gives radius 1.15, distance 3.45, near plane 1.725 and half 0.69. At
        // the centre the view then reaches 0.4 * 3.45 = 1.38 to each side. The floor of 0.01 keeps
        // an empty scene from giving a frustum of no size.
        radius = std::fmax(radius * 1.15f, 0.01f);
        const float aspect = float(width) / float(height != 0 ? height : 1);
        const float distance = radius * 3;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const float nearPlane = distance - radius * 1.5f > 0.001f ? distance - radius * 1.5f : 0.001f;
        const float half = nearPlane * 0.4f;
        // The shorter side of the window keeps the half extent and the longer one shows more, so a
        // narrow window does not crop the scene's width.
        if (aspect >= 1)
            glFrustum(-half * aspect, half * aspect, -half, half, nearPlane, distance + radius * 2);
        else
            glFrustum(-half, half, -half / aspect, half / aspect, nearPlane, distance + radius * 2);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float light[4] = {0.3f, 0.5f, 1.0f, 0.0f};
        const float ambient[4] = {0.25f, 0.25f, 0.25f, 1.0f};
        // Set while the modelview matrix is the identity, so the light stays fixed to the viewer
        // as the scene turns. The last 0 makes it a direction, not a place.
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        // With lighting on, glColor3fv in SoShape::render would have no effect unless the colour
        // fed the material.
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_NORMALIZE);
        // The last call acts on the points first: the centre moves to the origin, then yaw, then
        // pitch, then the push away from the eye. The scene thus turns about its own centre.
        glTranslatef(0, 0, -distance);
        glRotatef(pitch_, 1, 0, 0);
        glRotatef(yaw_, 0, 1, 0);
        glTranslatef(-centre[0], -centre[1], -centre[2]);
        root_->render();
    }
    glXSwapBuffers(display, XtWindow(area_));
    glXMakeCurrent(display, None, nullptr);
    return true;
}

void SoXtExaminerViewer::ginitCB(Widget w, XtPointer clientData, XtPointer) {
    auto *self = static_cast<SoXtExaminerViewer *>(clientData);
    // A context made earlier is kept, so a repeated call does not leak one.
    if (self->context_ != nullptr) return;
    XVisualInfo *visual = nullptr;
    // The visual comes back from the widget, which got it in the constructor; the context must fit
    // the window's visual.
    XtVaGetValues(w, GLwNvisualInfo, &visual, nullptr);
    if (visual == nullptr) return;
    self->context_ = glXCreateContext(XtDisplay(w), visual, nullptr, True);
}

void SoXtExaminerViewer::exposeCB(Widget, XtPointer clientData, XtPointer) {
    // Serves expose and resize alike, as redraw reads the present size and paints the whole
    // window.
    static_cast<SoXtExaminerViewer *>(clientData)->redraw();
}

void SoXtExaminerViewer::inputCB(Widget, XtPointer clientData, XtPointer callData) {
    auto *self = static_cast<SoXtExaminerViewer *>(clientData);
    auto *data = static_cast<GLwMDrawingAreaCallbackData *>(callData);
    if (data == nullptr || data->event == nullptr) return;
    XEvent *e = data->event;
    if (e->type == ButtonPress && e->xbutton.button == Button1) {
        // The press only stores the starting point; the angles change with the motion that
        // follows.
        self->dragging_ = true;
        self->lastX_ = e->xbutton.x;
        self->lastY_ = e->xbutton.y;
    } else if (e->type == ButtonRelease && e->xbutton.button == Button1) {
        self->dragging_ = false;
    } else if (e->type == MotionNotify && self->dragging_ && (e->xmotion.state & Button1Mask)) {
        // Half a degree per pixel: 40 pixels to the right add 20 to yaw_. fmod keeps the sign, so
        // the angle stays between -360 and 360.
        self->yaw_ = std::fmod(self->yaw_ + float(e->xmotion.x - self->lastX_) * 0.5f, 360.0f);
        self->pitch_ = std::fmod(self->pitch_ + float(e->xmotion.y - self->lastY_) * 0.5f, 360.0f);
        // Moved on each time, so that the next event adds only the new distance.
        self->lastX_ = e->xmotion.x;
        self->lastY_ = e->xmotion.y;
        self->redraw();
    }
}

void SoXtExaminerViewer::freeVisualCB(Widget, XtPointer clientData, XtPointer) {
    XFree(clientData);
}

void SoXtExaminerViewer::destroyedCB(Widget, XtPointer clientData, XtPointer) {
    // The form went first: the context stays with the display until exit.
    auto *self = static_cast<SoXtExaminerViewer *>(clientData);
    // From here show, hide, redraw and the destructor leave the vanished widget alone.
    self->area_ = nullptr;
}
