/* Progress layers: nested fractions of a long operation, reported to the
 * movie's progress function.  No lock is held while the function runs. */
#include "movie/model/edit_at_time.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"

#include <stdlib.h>

/* Turns progress made in nested steps into one overall fraction for a movie's callback. Each layer
   has a value and a weight, kept in two parallel arrays on the movie; __mvMV_MakeProgressLayer
   pushes a layer, __mvMV_UpdateProgress sets the innermost value and reports, and its mode 2 pops
   the layer again. With no callback set, pushing and updating do nothing and succeed. */
int __mvMV_SetProgFunc(mvMovie m, mvProgressFunc func, void *clientData)
{
    if (m == NULL)
        return -1;
    m->progressFunc = func;
    m->progressClientData = clientData;
    return 0;
}

int __mvMV_SetCurrentOp(mvMovie m, int operation)
{
    if (m == NULL)
        return -1;
    m->progressOperation = operation;
    return 0;
}

int __mvMV_MakeProgressLayer(mvMovie m, float weight)
{
    if (m == NULL || m->progressFunc == NULL)
        return 0;
    if (m->progressDepth == m->progressCapacity) {
        int32_t capacity = m->progressCapacity > 0 ? m->progressCapacity * 2 : 4;
        float *values = realloc(m->progressValues, (size_t)capacity * sizeof *values);
        if (values == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        /* The pointer is stored at once because realloc may have released the old block. The
           capacity changes only after both arrays have grown (4, 8, 16), so a failure on the
           weights leaves a count that both arrays still satisfy. */
        m->progressValues = values;
        float *weights = realloc(m->progressWeights, (size_t)capacity * sizeof *weights);
        if (weights == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        m->progressWeights = weights;
        m->progressCapacity = capacity;
    }
    m->progressValues[m->progressDepth] = 0.0f;
    m->progressWeights[m->progressDepth] = weight;
    m->progressDepth++;
    return 0;
}

/* The outer value plus each inner value scaled by its layer's weight. */
static float combined(mvMovie m)
{
    /* Works from the innermost layer outwards. With values 0.2 and 0.5 and an inner weight of 0.4,
       the result is 0.2 + 0.5 * 0.4 = 0.4. The weight of layer 0 is not used. */
    float f = 0.0f;
    for (int32_t i = m->progressDepth - 1; i >= 1; i--)
        f = (m->progressValues[i] + f) * m->progressWeights[i];
    return m->progressDepth > 0 ? m->progressValues[0] + f : f;
}

int __mvMV_UpdateProgress(mvMovie m, int mode, float value)
{
    if (m == NULL || m->progressFunc == NULL)
        return 0;
    int kind = 1;
    float fraction;
    if (m->progressDepth > 0)
        m->progressValues[m->progressDepth - 1] = value;
    /* A start inside a nested layer is reported as ordinary progress, so the callback sees kind 0
       only from the outermost level. */
    if (mode == 0 && m->progressDepth <= 1) {
        kind = 0;
        fraction = m->progressDepth ? combined(m) : value;
    } else if (mode == 2) {
        if (m->progressDepth > 0)
            m->progressDepth--;
        /* The popped layer's weight is still in its slot. Adding it credits the outer layer with
           the finished step: outer value 0.2 and weight 0.4 give 0.6, the same as an inner value
           of 1 gave. */
        if (m->progressDepth > 0)
            m->progressValues[m->progressDepth - 1] += m->progressWeights[m->progressDepth];
        if (m->progressDepth == 0) {
            kind = 2;
            fraction = 1.0f;
        } else {
            fraction = combined(m);
        }
    } else {
        fraction = combined(m);
    }
    /* A nonzero answer from the callback cancels the operation, and the caller sees it as -1. */
    if (m->progressFunc(m, kind, m->progressOperation, fraction, m->progressClientData) != 0) {
        __mvSetErrno(MV_ERR_CANCELLED);
        return -1;
    }
    return 0;
}

void __mvMV_ResetProgress(mvMovie m)
{
    /* Drops layers that an abandoned operation left behind; the arrays stay allocated for the next
       one. */
    if (m)
        m->progressDepth = 0;
}
