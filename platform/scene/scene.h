/*
 * Scene layer: a small scene graph of lit solid shapes read from a text
 * file and shown in an examining viewer inside a Motif form.
 *
 * Scene file: one node per line; blank lines and lines whose first
 * non-blank character is "#" are skipped.  A node line is
 *     <shape> <red> <green> <blue> <x> <y> <z> <size>
 * with <shape> one of "cube", "sphere" or "cone", the colour components
 * from 0 to 1, the position of the shape's centre and its size (edge of
 * the cube, diameter of the sphere, base diameter and height of the cone,
 * greater than 0).  Anything else on a node line makes the line malformed.
 *
 * The viewer draws the scene lit from the viewer's side, framed so that
 * every shape is in view; dragging with mouse button 1 turns it.
 *
 * Everything runs on the thread of the Xt event loop.
 */
#ifndef PLATFORM_SCENE_SCENE_H
#define PLATFORM_SCENE_SCENE_H

#include <X11/Intrinsic.h>

#include <cstdio>
#include <vector>

typedef int SbBool;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A node of the scene graph.  Nodes are counted: ref() adds a reference,
// unref() drops one and deletes the node when none is left.  A node made
// and never referenced is deleted by the first unref() of a group that
// took it, or leaks.
class SoNode {
public:
    void ref();
    void unref();
    int getRefCount() const { return refs_; }
    // Draws the node with the current GL state (a context must be current).
    virtual void render() const = 0;
    // Grows the box [lo, hi] to hold the node.
    virtual void extend(float lo[3], float hi[3]) const = 0;

protected:
    SoNode() = default;
    virtual ~SoNode() = default;

private:
    int refs_ = 0;
};

// One solid shape of a scene file.
class SoShape : public SoNode {
public:
    enum Kind { Cube, Sphere, Cone };
    SoShape(Kind kind, const float colour[3], const float position[3], float size);
    Kind kind() const { return kind_; }
    void render() const override;
    void extend(float lo[3], float hi[3]) const override;

private:
    Kind kind_;
    float colour_[3];
    float position_[3];
    float size_;
};

// A group: draws its children in order; it holds a reference to each.
class SoSeparator : public SoNode {
public:
    SoSeparator() = default;
    void addChild(SoNode *child);  // a null child is ignored
    int getNumChildren() const { return static_cast<int>(children_.size()); }
    SoNode *getChild(int index) const;
    void render() const override;
    void extend(float lo[3], float hi[3]) const override;

protected:
    ~SoSeparator() override;

private:
    std::vector<SoNode *> children_;
};

// A scene file being read.
class SoInput {
public:
    SoInput() = default;
    ~SoInput();  // closes the file
    // Opens the file for reading.  FALSE when it cannot be opened; unless
    // okIfNotFound is set, the reason is written to standard error.
    SbBool openFile(const char *name, SbBool okIfNotFound = FALSE);
    void closeFile();
    bool isOpen() const { return file_ != nullptr; }
    // Line number of the line read last (from 1).
    int lineNumber() const { return line_; }

private:
    friend class SoDB;
    std::FILE *file_ = nullptr;
    int line_ = 0;
};

class SoDB {
public:
    // Reads the next node of the file into node (a new node, not yet
    // referenced).  At the end of the file: TRUE with a null node.  A
    // malformed line, a line longer than 1023 bytes or a file that is not
    // open: FALSE with a null node.
    static SbBool read(SoInput *in, SoNode *&node);
};

class SoXt {
public:
    // Sets the layer up for the application; returns the widget given.
    static Widget init(Widget topLevel);
    // Manages the widget (and pops a shell up).
    static void show(Widget widget);
    static bool initialized();
};

// The examining viewer: a GL drawing area filling the parent form.
class SoXtExaminerViewer {
public:
    enum BuildFlag { BUILD_NONE = 0, BUILD_ALL = 0xff };
    enum Type { BROWSER, EDITOR };
    // Builds the drawing area in parent (a form) at once; it stays
    // unmanaged until show().  Without a GL visual nothing is built and
    // getWidget() is null; the other calls then do nothing.
    explicit SoXtExaminerViewer(Widget parent, const char *name = nullptr,
                                SbBool buildInsideParent = TRUE, BuildFlag flag = BUILD_ALL,
                                Type type = BROWSER);
    // Drops the scene's reference and destroys the drawing area.
    ~SoXtExaminerViewer();

    // Shows root (referenced while shown; null shows nothing).
    void setSceneGraph(SoNode *root);
    SoNode *getSceneGraph() const { return root_; }
    void show();
    void hide();
    Widget getWidget() const { return area_; }
    // The viewer turns only while the button is held; it never spins on.
    SbBool isAnimating() const { return FALSE; }
    void stopAnimating() {}
    // Rotation about the vertical and horizontal axes, in degrees.
    float yaw() const { return yaw_; }
    float pitch() const { return pitch_; }
    // Renders the scene now when the GL context exists; false otherwise.
    bool redraw();

private:
    static void ginitCB(Widget, XtPointer, XtPointer);
    static void exposeCB(Widget, XtPointer, XtPointer);
    static void inputCB(Widget, XtPointer, XtPointer);
    static void destroyedCB(Widget, XtPointer, XtPointer);
    static void freeVisualCB(Widget, XtPointer, XtPointer);

    Widget area_ = nullptr;
    void *context_ = nullptr;  // GLXContext
    SoNode *root_ = nullptr;
    float yaw_ = 30.0f;
    float pitch_ = 20.0f;
    int lastX_ = 0, lastY_ = 0;
    bool dragging_ = false;
};

#endif
