/* Linked into the GUI test programs of the sanitizer build (see
 * KestrinTesting.cmake).
 *
 * Their leak check unwinds allocation stacks in full (scripts/test-env).  The
 * software GL driver compiles its shaders and registers the compiled code's
 * unwind tables with libgcc; libgcc's frame lookup sorts newly registered
 * tables on the next unwind, allocating while it holds its lock, and the full
 * unwind made by that allocation takes the lock again: the program hangs.
 * These two take the place of libgcc's, so the compiled code's tables are
 * never registered.  Nothing needs them: shader code neither throws nor
 * allocates, so no unwind starts in or passes through it. */
void __register_frame(void *begin);
void __deregister_frame(void *begin);

void __register_frame(void *begin)
{
    (void)begin;
}

void __deregister_frame(void *begin)
{
    (void)begin;
}
