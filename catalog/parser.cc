// The search-expression parser: normalises the user's text, reads it into an
// operator tree with an operator stack and an operand stack, and prints the
// tree as an engine query text.

#include "catalog/catalog.h"

#include <cstring>
#include <new>

#include "platform/fw/fw.h"

namespace {

// Turns a typed search expression into query text. parse raises the text to capitals, preParse
// marks runs of words as phrases, getTokens feeds nodes to stackToken, and Print walks the
// finished tree. Precedence is settled on two stacks: each reduce moves an operator with its
// operands onto the operand stack until one root is left. Failures travel between the methods in
// error. The two variables below belong to all parsers together, so two parses must not overlap.
const char* const kDefaultReserved =
    "AFTER,BEFORE,OF,NEAR,WITHIN,WORD,WORDS,AND,OR,CONT,CONTAINING,DIRECTLY,IN,INSIDE,NULL,WITH";
const char* const kDefaultNearFormat = "within %d words of";
const char* const kOperatorChars = "()&|[]\"";

// Shared by every parser; reset at the start of each parseString.
int previousType = 0;
// True once a term or closing bracket has been taken, so that a following term or opening bracket
// first gets an implied AND. Phrases neither read nor set it.
bool operandPending = false;

const char* resourceOr(const char* name, const char* fallback) {
    const char* value = FwGetResource(name, "OkParser");
    return value != nullptr ? value : fallback;
}

}  // namespace

// The order OR, AND, NEAR, NOT is fixed: a word's index plus one is its node type in getTokens and
// its rank in stackToken, and Print turns the type back into the index.
OkParser::OkParser() : distance(12), error(0) {
    proximityFormat = resourceOr("NEARformat", kDefaultNearFormat);
    const char* names[4][2] = {
        {"ORstring", "OR"}, {"ANDstring", "AND"}, {"NEARstring", "NEAR"}, {"NOTstring", "NOT"}};
    for (auto& n : names) {
        OkStr word(resourceOr(n[0], n[1]));
        operatorWords.append(&word);
    }
    OkStr reserved(resourceOr("RESERVEDstring", kDefaultReserved));
    const char* separators = " ,;\t";
    unsigned posn = reserved.skip(0, separators);
    while (posn < reserved.slength - 1) {
        OkStr word = reserved.token(posn, separators);
        if (word.slength > 1) reservedWords.append(&word);
    }
}

OkParser::~OkParser() { freeTree(); }

// Null, empty and overlong texts return before error and result are assigned, so both keep their
// values from the last parse. Later exits return what they store in error.
int OkParser::parse(const char* text) {
    if (text == nullptr || *text == '\0') return 1;
    if (std::strlen(text) >= 1024) return -1;

    proximityText = OkStr(distance, OkCheckedFormat(proximityFormat.data, "d", kDefaultNearFormat));
    error = 0;
    result = "";

    OkStr upper(text);
    upper.raise();
    for (unsigned i = 0; i + 1 < upper.slength; ++i)
        if (upper.data[i] == ',') upper.data[i] = ' ';

    if (isReserved(upper)) return error = 1;
    if (upper == "?") return error = -1;
    // slength counts the terminator, so this catches a star alone or with one character after it,
    // such as *A.
    if (upper.data[0] == '*' && upper.slength - 1 <= 2) return error = -1;

    OkStr normal = preParse(upper);
    if (normal.slength <= 1) return error = 1;

    parseString(normal);
    // Needed after failures too: nodes left on the stacks would join the next expression.
    freeTree();
    return error;
}

// Puts quotes around runs of two or more plain words: HELP WINDOW & MENU becomes " HELP WINDOW " &
// MENU. NOT counts as a plain word here, so HELP NOT WINDOW is one phrase, while a NOT standing
// alone before a bracket stays an operator.
OkStr OkParser::preParse(OkStr text) {
    // Items: operator characters alone, other runs of non-blanks as words.
    OkStrArray items;
    const unsigned len = text.slength - 1;
    unsigned i = 0;
    while (i < len) {
        char c = text.data[i];
        if (c == ' ') {
            ++i;
        } else if (isBoolOp(static_cast<unsigned char>(c))) {
            OkStr item(&text.data[i], 1);
            items.append(&item);
            ++i;
        } else {
            unsigned start = i;
            while (i < len && text.data[i] != ' ' && !isBoolOp(static_cast<unsigned char>(text.data[i]))) ++i;
            OkStr item(&text.data[start], i - start);
            items.append(&item);
        }
    }

    OkStr out;
    const unsigned n = items.length();
    auto piece = [&out](const OkStr& s) {
        out.append(s.data);
        out.append(' ');
    };
    for (unsigned k = 0; k < n;) {
        const OkStr& item = items[k];
        // Copied as they stand, so the words in [A B] remain separate terms for stackAnd to join.
        // A missing partner gives an empty text, which parse reports as 1.
        if (item == "\"" || item == "[") {
            const char* closing = item == "\"" ? "\"" : "]";
            unsigned j = k + 1;
            while (j < n && items[j] != closing) ++j;
            if (j >= n) return OkStr();
            piece(item);
            for (unsigned m = k + 1; m < j; ++m) piece(items[m]);
            piece(items[j]);
            k = j + 1;
        } else if (isBool(item)) {
            piece(item);
            ++k;
        } else if (k + 1 < n && !isBool(items[k + 1])) {
            // Adjacent words make a phrase up to the next operator item.
            out.append("\" ");
            unsigned j = k;
            while (j < n && !isBool(items[j])) piece(items[j++]);
            out.append("\" ");
            k = j;
        } else {
            piece(item);
            ++k;
        }
    }
    return out;
}

// Operators that no later token forced to reduce are reduced here from the top down. One operand,
// the root, must remain; "help" window leaves two operands and no operator, hence code 5.
void OkParser::parseString(OkStr text) {
    previousType = 0;
    operandPending = false;
    getTokens(text);
    if (error != 0) return;
    while (operatorStack.length() > 0)
        if (!reduce()) return;
    if (operatorStack.length() != 0 || operandStack.length() != 1) {
        error = 5;
        return;
    }
    Print(operandStack[0], 0);
}

void OkParser::getTokens(OkStr text) {
    const unsigned len = text.slength - 1;
    unsigned i = 0;
    while (error == 0) {
        while (i < len && text.data[i] == ' ') ++i;
        if (i >= len) return;
        char c = text.data[i];
        OkPNode* node = nullptr;
        const char* singles = "()[]&|";
        const int singleTypes[] = {OkPNode::Open, OkPNode::Close, OkPNode::OpenBracket,
                                   OkPNode::CloseBracket, OkPNode::And, OkPNode::Or};
        if (c != '\0' && std::strchr(singles, c) != nullptr) {
            node = createNode(singleTypes[std::strchr(singles, c) - singles]);
            if (node == nullptr) return;
            ++i;
        } else if (c == '"') {
            unsigned start = i + 1;
            unsigned end = start;
            while (end < len && text.data[end] != '"') ++end;
            bool closed = end < len;
            node = createNode(closed ? OkPNode::Phrase : OkPNode::Term);
            if (node == nullptr) return;
            node->text = OkStr(&text.data[start], end - start);
            i = closed ? end + 1 : end;
        } else {
            unsigned start = i;
            while (i < len && text.data[i] != ' ' && !isBoolOp(static_cast<unsigned char>(text.data[i]))) ++i;
            OkStr word(&text.data[start], i - start);
            int type = OkPNode::Term;
            for (unsigned w = 0; w < 4; ++w)
                if (word == operatorWords[w]) {
                    type = static_cast<int>(w) + 1;
                    break;
                }
            node = createNode(static_cast<unsigned>(type));
            if (node == nullptr) return;
            if (type == OkPNode::Term) node->text = word;
        }
        if (!stackToken(node)) return;
    }
}

// Takes ownership of node: it goes onto a stack or is freed, on failure too. A false return comes
// with error set.
bool OkParser::stackToken(OkPNode* node) {
    // Copied because the closing cases free the node before previousType is set.
    const int type = node->type;
    switch (type) {
    case OkPNode::Term:
        stackAnd();
        if (error != 0) {
            freeNode(node);
            return false;
        }
        push(node, 0);
        break;
    case OkPNode::Phrase:
        push(node, 0);
        break;
    case OkPNode::Open:
    case OkPNode::OpenBracket:
        stackAnd();
        if (error != 0) {
            freeNode(node);
            return false;
        }
        // stackAnd has just set the flag, but the first operand inside the bracket needs no AND
        // before it.
        operandPending = false;
        push(node, 1);
        break;
    case OkPNode::Close:
        freeNode(node);
        operandPending = true;
        // Reduces back to the opening parenthesis. A square bracket met on the way makes reduce
        // fail, as in (a [b) c] with code 3. Running out of operators is accepted, so a ) b reads
        // as A AND B.
        while (operatorStack.length() > 0 &&
               operatorStack[operatorStack.length() - 1]->type != OkPNode::Open) {
            if (!reduce()) {
                freeTree();
                return false;
            }
        }
        if (operatorStack.length() > 0) freeNode(pop(1));
        break;
    case OkPNode::CloseBracket: {
        freeNode(node);
        operandPending = true;
        // With the operator stack empty the loop still calls reduce, which fails for lack of an
        // operator. So a ] without its partner is an error.
        while (operatorStack.length() == 0 ||
               operatorStack[operatorStack.length() - 1]->type != OkPNode::OpenBracket) {
            if (!reduce()) {
                freeTree();
                return false;
            }
        }
        freeNode(pop(1));
        // Group marks what stood in square brackets. Pushed as an operator, it receives the
        // contents as its right child from the reduce below.
        OkPNode* group = createNode(OkPNode::Group);
        if (group == nullptr) {
            freeTree();
            return false;
        }
        push(group, 1);
        if (!reduce()) {
            freeTree();
            return false;
        }
        break;
    }
    default:  // OR, AND, NEAR, NOT
        // NOT takes one operand, so after a finished operand an AND must join the two: (a) not (b)
        // becomes A AND NOT B. The flag is set here because a phrase leaves it unset.
        if (type == OkPNode::Not &&
            (previousType == OkPNode::Phrase || previousType == OkPNode::Close ||
             previousType == OkPNode::CloseBracket || previousType == OkPNode::Term)) {
            operandPending = true;
            previousType = 0;
            stackAnd();
            if (error != 0) {
                freeNode(node);
                return false;
            }
        }
        operandPending = false;
        while (operatorStack.length() > 0) {
            OkPNode* top = operatorStack[operatorStack.length() - 1];
            // Operators of equal or higher type are reduced first, so equal ones group from the
            // left. In help or window & menu, OR is 1 and AND is 2, so OR waits while AND gets
            // WINDOW and MENU.
            if (top->type == OkPNode::Open || top->type == OkPNode::OpenBracket || top->type < type) break;
            if (!reduce()) {
                freeNode(node);
                freeTree();
                return false;
            }
        }
        push(node, 1);
        break;
    }
    previousType = type;
    return true;
}

// The AND goes through stackToken so that precedence applies to it as to a typed one. That clears
// the flag, and the last line sets it again for the operand about to be pushed. Callers see
// failure through error.
void OkParser::stackAnd() {
    if (operandPending) {
        OkPNode* node = createNode(OkPNode::And);
        if (node == nullptr) return;
        if (!stackToken(node)) return;
    }
    operandPending = true;
}

bool OkParser::push(OkPNode* node, unsigned char op) {
    // A null entry would end the loops of freeTree early.
    if (node == nullptr) return false;
    (op ? operatorStack : operandStack).append(&node);
    return true;
}

OkPNode* OkParser::pop(unsigned char op) {
    OkPNodeArray& stack = op ? operatorStack : operandStack;
    const unsigned n = stack.length();
    if (n == 0) return nullptr;
    OkPNode* node = stack[n - 1];
    stack.remove(n - 1, 1);
    return node;
}

// Code 4, a missing operand, overrides the codes for the operator: a (b gives 2, but (help gives 4
// because there is no left operand.
bool OkParser::reduce() {
    int code = 0;
    OkPNode* op = pop(1);
    if (op == nullptr) code = 1;
    else if (op->type == OkPNode::Open) code = 2;
    else if (op->type == OkPNode::OpenBracket) code = 3;
    OkPNode* right = pop(0);
    if (right == nullptr) code = 4;
    OkPNode* left = nullptr;
    if (op == nullptr || (op->type != OkPNode::Not && op->type != OkPNode::Group)) {
        left = pop(0);
        if (left == nullptr) code = 4;
    }
    if (code != 0) {
        error = code;
        // These nodes are off both stacks, so freeTree could no longer reach them.
        freeNode(op);
        freeNode(right);
        freeNode(left);
        return false;
    }
    op->left = left;
    op->right = right;
    push(op, 0);
    return true;
}

OkPNode* OkParser::createNode(unsigned int type) {
    OkPNode* node = new (std::nothrow) OkPNode;
    if (node == nullptr) {
        error = 10;
        return nullptr;
    }
    node->type = static_cast<int>(type);
    return node;
}

// inBrackets is 1 below a Group, where AND and OR are also written as the proximity text and
// without parentheses of their own. A refused operand sets error but the walk goes on, so result
// counts only when error is 0.
void OkParser::Print(OkPNode* node, unsigned char inBrackets) {
    if (node == nullptr) return;
    switch (node->type) {
    case OkPNode::Term:
    case OkPNode::Phrase: {
        const OkStr& t = node->text;
        const unsigned len = t.slength - 1;
        bool blank = t.skip(0, ' ') >= len;
        // A* and *A are refused, AB* passes.
        bool star = len <= 2 && std::memchr(t.data, '*', len) != nullptr;
        if (blank || star || t == "?") {
            error = -1;
            return;
        }
        if (node->type == OkPNode::Term) {
            if (isReserved(t)) result = result | "\"" | t | "\"";
            else result.append(t.data);
            return;
        }
        unsigned posn = t.skip(0, ' ');
        // A blank follows each word and reserved ones are quoted: WINDOW IN MOTIF gives WINDOW
        // "IN" MOTIF and a closing blank.
        while (posn < len) {
            OkStr word = t.token(posn, ' ');
            if (isReserved(word)) result = result | "\"" | word | "\" ";
            else result = result | word | " ";
        }
        return;
    }
    case OkPNode::Group:
        result.append(" ( ");
        Print(node->right, 1);
        result.append(" ) ");
        return;
    case OkPNode::Or:
    case OkPNode::And:
    case OkPNode::Near: {
        const OkStr& word = inBrackets || node->type == OkPNode::Near
                                ? proximityText
                                : operatorWords[static_cast<unsigned>(node->type - 1)];
        if (!inBrackets) result.append(" ( ");
        Print(node->left, inBrackets);
        result = result | " " | word | " ";
        Print(node->right, inBrackets);
        if (!inBrackets) result.append(" ) ");
        return;
    }
    case OkPNode::Not:
        result = result | " " | operatorWords[3] | " ";
        Print(node->right, inBrackets);
        return;
    default:
        return;
    }
}

void OkParser::freeTree() {
    while (OkPNode* node = pop(1)) freeNode(node);
    while (OkPNode* node = pop(0)) freeNode(node);
}

void OkParser::freeNode(OkPNode* node) {
    if (node == nullptr) return;
    freeNode(node->left);
    freeNode(node->right);
    node->destroy();
}

bool OkParser::isReserved(const OkStr& text) {
    for (unsigned i = 0; i < reservedWords.length(); ++i)
        if (reservedWords[i] == text) return true;
    return false;
}

// NOT is left out, which lets preParse take it into phrases. Quotes and square brackets count, so
// they end a run of words.
bool OkParser::isBool(const OkStr& text) {
    if (text == operatorWords[0] || text == operatorWords[1] || text == operatorWords[2]) return true;
    return text.slength > 1 && isBoolOp(static_cast<unsigned char>(text.data[0]));
}

// strchr also matches the terminator of its string, so zero is excluded first.
bool OkParser::isBoolOp(int c) { return c != 0 && std::strchr(kOperatorChars, c) != nullptr; }
