// The outline list: a tree of items shown in a scrolled Motif list.
#include "platform/fw/fw.h"

#include <Xm/List.h>

#include <cstring>

namespace {

// Destroy callback whose client data is the address of a Widget variable. Setting that variable to
// null makes later null tests skip the dead widget. The address must stay valid for as long as the
// callback is installed.
void forgetWidgetCB(Widget, XtPointer clientData, XtPointer) {
    *static_cast<Widget *>(clientData) = nullptr;
}

}  // namespace

// One item of the tree. Children are held by pointer, so a node keeps its address when its
// siblings' vector grows; the raw pointers in _shown rely on that until reset() destroys the
// nodes.
struct FwOutlineASB::Node {
    // The key that paths and highlight() compare; the user sees label instead.
    std::string name;
    std::string label;
    long hook = 0;
    // Index into _styles, or -1 for an item drawn plainly.
    int style = -1;
    int depth = 0;
    std::vector<std::unique_ptr<Node>> children;
};

FwOutlineASB::FwOutlineASB(const char *name, Widget parent) : FwComponent(name) {
    // Without a parent there is no widget, but the tree can still be built and walked; the methods
    // that touch the list test _list first.
    if (!parent)
        return;
    Arg args[2];
    XtSetArg(args[0], XmNselectionPolicy, XmBROWSE_SELECT);
    XtSetArg(args[1], XmNscrollBarDisplayPolicy, XmSTATIC);
    _list = XmCreateScrolledList(parent, const_cast<char *>(_name.c_str()), args, 2);
    XtManageChild(_list);
    // Motif makes the scrolled window along with the list and returns the list, so the component's
    // outer widget is the list's parent.
    _w = XtParent(_list);
    installDestroyHandler();
    XtAddCallback(_list, XmNdestroyCallback, forgetWidgetCB, &_list);
}

FwOutlineASB::~FwOutlineASB() {
    if (_list) {
        // The callback holds the address of a member. Left installed on a list that outlives this
        // object, it would write into freed memory.
        XtRemoveCallback(_list, XmNdestroyCallback, forgetWidgetCB, &_list);
        _list = nullptr;
    }
}

// Goes down one level per name and takes the first sibling that matches. An empty path yields
// null, because no node is ever chosen.
FwOutlineASB::Node *FwOutlineASB::findPath(const std::vector<std::string> &path) const {
    const std::vector<std::unique_ptr<Node>> *level = &_roots;
    Node *node = nullptr;
    for (const std::string &name : path) {
        // Cleared for each level, so that a miss here is not taken for the match found one level
        // up.
        node = nullptr;
        for (const auto &candidate : *level) {
            if (candidate->name == name) {
                node = candidate.get();
                break;
            }
        }
        if (!node)
            return nullptr;
        level = &node->children;
    }
    return node;
}

// Walks the path and makes only the nodes that are absent. For {"root", "a"} root gets depth 0 and
// a gets depth 1; a second call adds nothing and leaves existing labels alone.
bool FwOutlineASB::createPath(const std::vector<std::string> &names,
                              const std::vector<std::string> &labels) {
    if (names.empty())
        return false;
    std::vector<std::unique_ptr<Node>> *level = &_roots;
    for (size_t i = 0; i < names.size(); ++i) {
        Node *node = nullptr;
        for (const auto &candidate : *level) {
            if (candidate->name == names[i]) {
                node = candidate.get();
                break;
            }
        }
        if (!node) {
            auto made = std::make_unique<Node>();
            made->name = names[i];
            // The label list may be shorter than the path; the name then serves as label.
            made->label = i < labels.size() ? labels[i] : names[i];
            made->depth = static_cast<int>(i);
            // The plain pointer is taken before the move, which leaves made empty.
            node = made.get();
            level->push_back(std::move(made));
        }
        level = &node->children;
    }
    return true;
}

// Adds all the children or none, since everything is checked before the loop. Names are not
// compared with existing children, and findPath() takes the first match. The list shows the new
// items after the next displayAll().
bool FwOutlineASB::addChildren(const std::vector<std::string> &parentPath,
                               const std::vector<std::string> &labels,
                               const std::vector<std::string> &names,
                               const std::vector<long> &hooks) {
    Node *parent = findPath(parentPath);
    if (!parent || labels.size() != names.size() || hooks.size() != names.size())
        return false;
    for (size_t i = 0; i < names.size(); ++i) {
        auto child = std::make_unique<Node>();
        child->name = names[i];
        child->label = labels[i];
        child->hook = hooks[i];
        child->depth = parent->depth + 1;
        parent->children.push_back(std::move(child));
    }
    return true;
}

// Builds the text from three spaces per level and the label, so depth 2 gives six spaces. The
// caller must free the result.
XmString FwOutlineASB::itemString(const Node *node) const {
    std::string text(static_cast<size_t>(node->depth) * 3, ' ');
    text += node->label;
    // The style's tag selects the rendition that setHighlightAttributes() put into the list's
    // render table.
    if (node->style >= 0 && node->style < static_cast<int>(_styles.size()))
        return XmStringGenerate(const_cast<char *>(text.c_str()), nullptr, XmCHARSET_TEXT,
                                const_cast<char *>(_styles[node->style].tag.c_str()));
    return XmStringCreateLocalized(const_cast<char *>(text.c_str()));
}

// Flattens the tree into _shown, parents before their children, and then refills the list from it.
// Both keep the same order, so list position p is _shown[p - 1].
void FwOutlineASB::displayAll() {
    _shown.clear();
    std::vector<Node *> stack;
    // Pushed in reverse, so that the first root is popped first; the children below are handled
    // likewise.
    for (auto it = _roots.rbegin(); it != _roots.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        Node *node = stack.back();
        stack.pop_back();
        _shown.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    if (!_list)
        return;
    XmListDeleteAllItems(_list);
    std::vector<XmString> items;
    items.reserve(_shown.size());
    for (const Node *node : _shown)
        items.push_back(itemString(node));
    // Position 0 appends at the end. The list copies the strings, so they are freed afterwards.
    if (!items.empty())
        XmListAddItemsUnselected(_list, items.data(), static_cast<int>(items.size()), 0);
    for (XmString s : items)
        XmStringFree(s);
}

void FwOutlineASB::select(int position) {
    if (!_list || position < 1 || position > itemCount())
        return;
    XmListDeselectAllItems(_list);
    // False keeps the selection callbacks from being called for a selection made by the program.
    XmListSelectPos(_list, position, False);
}

// An invalid position gives 0, which is also the hook of an item that was given none.
long FwOutlineASB::getHookAt(int position) const {
    if (position < 1 || position > itemCount())
        return 0;
    return _shown[position - 1]->hook;
}

int FwOutlineASB::styleAt(int position) const {
    if (position < 1 || position > itemCount())
        return -1;
    return _shown[position - 1]->style;
}

// Redraws one item after a style change. The position is not checked here; callers pass one
// between 1 and itemCount().
void FwOutlineASB::refreshItem(int position) {
    if (!_list)
        return;
    // The replacement goes in unselected, so the selection is noted first and restored below.
    bool selected = XmListPosSelected(_list, position);
    XmString s = itemString(_shown[position - 1]);
    XmListReplaceItemsPosUnselected(_list, &s, 1, position);
    XmStringFree(s);
    if (selected)
        XmListSelectPos(_list, position, False);
}

// Takes a null-terminated array of names and marks every shown item whose name is in it. An item
// holds one style, so a later call with another style replaces the earlier one.
void FwOutlineASB::highlight(const char *const *names, int style) {
    if (!names || style < 0 || style >= static_cast<int>(_styles.size()))
        return;
    for (int position = 1; position <= itemCount(); ++position) {
        Node *node = _shown[position - 1];
        for (const char *const *name = names; *name; ++name) {
            if (node->name == *name) {
                if (node->style != style) {
                    node->style = style;
                    refreshItem(position);
                }
                break;
            }
        }
    }
}

void FwOutlineASB::unhighlight(int style) {
    for (int position = 1; position <= itemCount(); ++position) {
        if (_shown[position - 1]->style == style) {
            _shown[position - 1]->style = -1;
            refreshItem(position);
        }
    }
}

// Registers a colour pair and returns its index, the number the other style methods take. The
// first call gives 0 and the tag fwOutlineStyle0.
int FwOutlineASB::setHighlightAttributes(Pixel background, Pixel foreground, Pixel annotation,
                                         XmFontList fontList) {
    (void)annotation;  // scroll-bar marks are not drawn
    (void)fontList;    // items keep the list's own font
    int style = static_cast<int>(_styles.size());
    std::string tag = "fwOutlineStyle" + std::to_string(style);
    _styles.push_back({tag, false});
    if (!_list)
        return style;
    Arg args[3];
    XtSetArg(args[0], XmNrenditionForeground, foreground);
    XtSetArg(args[1], XmNrenditionBackground, background);
    XtSetArg(args[2], XmNfontType, XmAS_IS);
    XmRendition rendition =
        XmRenditionCreate(_list, const_cast<char *>(tag.c_str()), args, 2);
    XmRenderTable table = nullptr;
    XtVaGetValues(_list, XmNrenderTable, &table, nullptr);
    // XmRenderTableAddRenditions consumes the table it is given, so it gets a copy and the list's
    // own table stays intact. The widget copies the merged table when it is set, which is why ours
    // is freed below.
    table = XmRenderTableAddRenditions(table ? XmRenderTableCopy(table, nullptr, 0) : nullptr,
                                       &rendition, 1, XmMERGE_REPLACE);
    XtVaSetValues(_list, XmNrenderTable, table, nullptr);
    XmRenderTableFree(table);
    XmRenditionFree(rendition);
    return style;
}

void FwOutlineASB::setAnnotation(int style, bool on) {
    if (style >= 0 && style < static_cast<int>(_styles.size()))
        _styles[style].annotated = on;
}

bool FwOutlineASB::annotation(int style) const {
    return style >= 0 && style < static_cast<int>(_styles.size()) && _styles[style].annotated;
}

void FwOutlineASB::reset() {
    // Cleared before the tree, because its pointers refer to nodes owned by _roots. The styles are
    // kept, so indices handed out earlier remain valid.
    _shown.clear();
    _roots.clear();
    if (_list)
        XmListDeleteAllItems(_list);
}
