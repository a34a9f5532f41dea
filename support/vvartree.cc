// VVarTree: AVL insertion, removal and rotation, the in-order cursor and the debugging walks.
// Allocation failures of nodes and item copies become MsgDb::MaxMemory on the caller's Error.
#include "support/vvartree.h"

#include <new>

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace {

// Keeps copies of items in a height-balanced search tree. Put and RemoveNode change the links
// first and then call Rebalance, which walks up through the parent pointers, alternating
// CheckBalance and Balance until no node is off by more than one. A node's stored height and
// balance therefore have to be right before a change below it, since CheckBalance compares against
// the old value to know when to stop. An empty subtree counts as height 0 and a leaf as 1.
// Position and Fetch walk the same links in order through one cursor per tree.
int HeightOf(const VarTreeNode *n)
{
    return n ? n->Height() : 0;
}

} // namespace

// Counts itself in the tree but does not link itself; Put hangs it under the parent.
VarTreeNode::VarTreeNode(void *item, VarTreeNode *parent, VVarTree *tree)
    : item(item), parent(parent), left(nullptr), right(nullptr), balance(0), height(1), tree(tree)
{
    ++tree->count;
}

// Frees the item through the tree's Delete and then both subtrees, so a node removed alone must
// first have its child links cleared.
VarTreeNode::~VarTreeNode()
{
    tree->Delete(item);
    delete left;
    delete right;
    --tree->count;
}

VarTreeNode *VarTreeNode::Next() const
{
    // The successor is the leftmost node on the right. Without a right child it is the first
    // ancestor reached from a left child, or null after the last node.
    if (right) {
        const VarTreeNode *n = right;
        while (n->left)
            n = n->left;
        return const_cast<VarTreeNode *>(n);
    }
    const VarTreeNode *n = this;
    while (n->parent && n->parent->right == n)
        n = n->parent;
    return n->parent;
}

VarTreeNode *VarTreeNode::Prev() const
{
    if (left) {
        const VarTreeNode *n = left;
        while (n->right)
            n = n->right;
        return const_cast<VarTreeNode *>(n);
    }
    const VarTreeNode *n = this;
    while (n->parent && n->parent->left == n)
        n = n->parent;
    return n->parent;
}

VVarTree::VVarTree() : root(nullptr), cursor(nullptr), count(0) {}

VVarTree::~VVarTree() = default;

// Hook that Put asks before searching; an override returning 0 makes Put return null with the tree
// untouched.
int VVarTree::CanPut(Error *)
{
    return 1;
}

// The new copy is made before the stored item goes, so a failed copy leaves the tree as it was.
void *VVarTree::CopyOver(void *stored, const void *item) const
{
    void *copy = Copy(item);
    if (copy)
        Delete(stored);
    return copy;
}

void VVarTree::Dump(void *item) const
{
    StrBuf buf;
    Dump(item, buf);
    zvdebug.printf("%s\n", buf.Text());
}

// Returns the stored item. Null can mean a refusal by CanPut, an equal item under PutAdd, no equal
// item under PutReplace, or a failed allocation; of the last three, only the allocation failure
// sets the Error.
void *VVarTree::Put(const void *item, Error *e, PutMode mode)
{
    if (!CanPut(e))
        return nullptr;

    // After the search, last is the parent for a new node and the sign of cmp picks its side. In
    // an empty tree cmp stays 0, hence the test of last below.
    VarTreeNode *last = nullptr;
    int cmp = 0;
    for (VarTreeNode *n = root; n; n = cmp < 0 ? n->left : n->right) {
        last = n;
        cmp = Compare(item, n->item);
        if (cmp == 0)
            break;
    }

    if (last && cmp == 0) {
        if (mode == PutAdd)
            return nullptr;
        // Passing the stored item itself skips CopyOver, which would delete the very item the
        // caller handed in.
        if (last->item != item) {
            void *replaced = nullptr;
            try {
                replaced = CopyOver(last->item, item);
            } catch (const std::bad_alloc &) {
            }
            if (!replaced) {
                if (e)
                    e->Set(MsgDb::MaxMemory);
                return nullptr;
            }
            last->item = replaced;
        }
        return last->item;
    }

    if (mode == PutReplace)
        return nullptr;

    void *copy = nullptr;
    try {
        copy = Copy(item);
    } catch (const std::bad_alloc &) {
    }
    // If the node cannot be allocated, its constructor does not run: count is unchanged and the
    // copy has no owner, so it is deleted here.
    VarTreeNode *node = copy ? new (std::nothrow) VarTreeNode(copy, last, this) : nullptr;
    if (!node) {
        if (copy)
            Delete(copy);
        if (e)
            e->Set(MsgDb::MaxMemory);
        return nullptr;
    }

    if (!last)
        root = node;
    else if (cmp < 0)
        last->left = node;
    else
        last->right = node;

    Rebalance(last);
    return node->item;
}

VarTreeNode *VVarTree::GetNode(const void *key) const
{
    VarTreeNode *n = root;
    while (n) {
        int cmp = Compare(key, n->item);
        if (cmp == 0)
            return n;
        n = cmp < 0 ? n->left : n->right;
    }
    return nullptr;
}

void *VVarTree::Get(const void *key) const
{
    VarTreeNode *n = GetNode(key);
    return n ? n->item : nullptr;
}

// Without a match this returns the last node visited, the one a new node for key would hang under;
// null means an empty tree.
VarTreeNode *VVarTree::Find(const void *key) const
{
    VarTreeNode *last = nullptr;
    VarTreeNode *n = root;
    while (n) {
        last = n;
        int cmp = Compare(key, n->item);
        if (cmp == 0)
            return n;
        n = cmp < 0 ? n->left : n->right;
    }
    return last;
}

int VVarTree::Remove(const void *key)
{
    return RemoveNode(GetNode(key));
}

// Puts replacement (possibly null) where node hangs in the tree.
void VVarTree::Relink(VarTreeNode *node, VarTreeNode *replacement)
{
    // Changes the link from above and the replacement's parent. The node's own links stay as they
    // were, for the caller to update.
    VarTreeNode *p = node->parent;
    if (!p)
        root = replacement;
    else if (p->left == node)
        p->left = replacement;
    else
        p->right = replacement;
    if (replacement)
        replacement->parent = p;
}

int VVarTree::RemoveNode(VarTreeNode *node)
{
    if (!node)
        return 0;

    // The deepest node whose subtree loses height, where rebalancing has to start.
    VarTreeNode *lowest;
    if (node->left && node->right) {
        // The successor node itself is moved into place rather than its item, so pointers to the
        // remaining nodes, the cursor included, stay valid.
        VarTreeNode *succ = node->right;
        while (succ->left)
            succ = succ->left;
        if (succ != node->right) {
            lowest = succ->parent;
            // The successor has no left child, so its right child can fill the gap it leaves.
            lowest->left = succ->right;
            if (succ->right)
                succ->right->parent = lowest;
            succ->right = node->right;
            succ->right->parent = succ;
        } else {
            lowest = succ;
        }
        succ->left = node->left;
        succ->left->parent = succ;
        // Takes over the old node's figures so that CheckBalance compares with the balance this
        // position had before the removal.
        succ->height = node->height;
        succ->balance = node->balance;
        Relink(node, succ);
    } else {
        lowest = node->parent;
        Relink(node, node->left ? node->left : node->right);
    }

    if (cursor == node)
        cursor = nullptr;
    // Without this the destructor would delete the subtrees that were just linked elsewhere.
    node->left = node->right = nullptr;
    delete node;

    Rebalance(lowest);
    return 1;
}

void *VVarTree::Shift()
{
    VarTreeNode *first = FirstNode();
    if (!first)
        return nullptr;
    // Copied first because removal deletes the stored item. The caller owns the copy; if Copy
    // returns null, the node stays in the tree.
    void *copy = Copy(first->item);
    if (copy)
        RemoveNode(first);
    return copy;
}

void VVarTree::Position(const void *key)
{
    if (!key) {
        cursor = FirstNode();
        return;
    }
    VarTreeNode *found = nullptr;
    VarTreeNode *n = root;
    while (n) {
        // Finds the first item not below key: with 10, 20, 30 and key 15 the cursor lands on 20,
        // and with key 31 it becomes null.
        if (Compare(n->item, key) >= 0) {
            found = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    cursor = found;
}

void *VVarTree::Fetch()
{
    if (!cursor)
        return nullptr;
    void *item = cursor->item;
    // Advances before returning, so the caller may remove the fetched item and carry on with the
    // next.
    cursor = cursor->Next();
    return item;
}

VarTreeNode *VVarTree::FirstNode() const
{
    VarTreeNode *n = root;
    while (n && n->left)
        n = n->left;
    return n;
}

VarTreeNode *VVarTree::LastNode() const
{
    VarTreeNode *n = root;
    while (n && n->right)
        n = n->right;
    return n;
}

void VVarTree::Clear()
{
    delete root;
    root = nullptr;
    cursor = nullptr;
    count = 0;
}

VarTreeNode *VVarTree::CheckBalance(VarTreeNode *node)
{
    for (VarTreeNode *n = node; n; n = n->parent) {
        int before = n->balance;
        int lh = HeightOf(n->left), rh = HeightOf(n->right);
        n->height = (lh > rh ? lh : rh) + 1;
        n->balance = lh - rh;
        if (n->balance > 1 || n->balance < -1)
            return n;
        // Only one child's height can have changed, so an unchanged balance means this node's
        // height is unchanged too, and nothing above needs work.
        if (n->balance == before)
            return nullptr;
    }
    return nullptr;
}

// node's right child takes its place; node becomes that child's left child.
void VVarTree::RotateLeft(VarTreeNode *node)
{
    VarTreeNode *p = node->right;
    node->right = p->left;
    if (p->left)
        p->left->parent = node;
    // Relink reads node's parent, so it must run before that pointer is redirected to p.
    Relink(node, p);
    p->left = node;
    node->parent = p;
}

void VVarTree::RotateRight(VarTreeNode *node)
{
    VarTreeNode *p = node->left;
    node->left = p->right;
    if (p->right)
        p->right->parent = node;
    Relink(node, p);
    p->right = node;
    node->parent = p;
}

// Rotates an out-of-balance node back into balance and recomputes upwards; returns the next node
// found out of balance above it (only a removal can leave one), or null.
VarTreeNode *VVarTree::Balance(VarTreeNode *node)
{
    auto fix = [](VarTreeNode *n) {
        int lh = HeightOf(n->left), rh = HeightOf(n->right);
        n->height = (lh > rh ? lh : rh) + 1;
        n->balance = lh - rh;
    };

    VarTreeNode *top;
    if (node->balance < -1) {
        VarTreeNode *r = node->right;
        // The child leans the other way, so it is rotated first. With 1, 3, 2 inserted in that
        // order, 3 turns right to give the chain 1-2-3, then 1 turns left and 2 ends on top.
        if (r->balance > 0) {
            RotateRight(r);
            fix(r);
        }
        RotateLeft(node);
    } else if (node->balance > 1) {
        VarTreeNode *l = node->left;
        if (l->balance < 0) {
            RotateLeft(l);
            fix(l);
        }
        RotateRight(node);
    } else {
        return nullptr;
    }
    top = node->parent;
    // Heights are recomputed for the children before the top, whose own figures derive from them.
    fix(node);
    if (top->left && top->left != node)
        fix(top->left);
    if (top->right && top->right != node)
        fix(top->right);
    fix(top);
    return CheckBalance(top->parent);
}

// Every node found out of balance on the way up is rotated: after a removal one rotation can
// shorten a subtree and tip an ancestor.
void VVarTree::Rebalance(VarTreeNode *from)
{
    for (VarTreeNode *bad = CheckBalance(from); bad; bad = Balance(bad)) {
    }
}

void VVarTree::DumpNode(const VarTreeNode *node, int depth) const
{
    // Right subtree first, so the output reads as the tree turned on its side, greatest item at
    // the top.
    if (node->right) {
        if (node->right->parent != node)
            zvdebug.printf("ORPHANED NODE!\n");
        DumpNode(node->right, depth + 1);
    }
    zvdebug.printf("%*s", depth * 2, "");
    Dump(node->item);
    if (node->left) {
        if (node->left->parent != node)
            zvdebug.printf("ORPHANED NODE!\n");
        DumpNode(node->left, depth + 1);
    }
}

void VVarTree::DumpTree() const
{
    if (root)
        DumpNode(root, 0);
}

int VVarTree::VerifyTree() const
{
    int problems = 0;
    int seen = 0;
    const VarTreeNode *prev = nullptr;
    for (const VarTreeNode *n = FirstNode(); n; n = n->Next()) {
        ++seen;
        // Equal neighbours count as a problem too, because Put does not store two items that
        // compare equal.
        if (prev && Compare(prev->item, n->item) >= 0) {
            zvdebug.printf("Nodes are out of order!\n");
            Dump(prev->item);
            Dump(n->item);
            ++problems;
        }
        prev = n;
    }
    if (seen != count) {
        zvdebug.printf("Expected %d nodes, but only saw %d!\n", count, seen);
        DumpTree();
        ++problems;
    }
    return problems;
}
