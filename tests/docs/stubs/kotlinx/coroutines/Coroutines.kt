// SPDX-License-Identifier: Apache-2.0
// The two kotlinx.coroutines declarations that the docs' snippets use, with
// their library's signatures, for kotlinc to compile the snippets against
// (kotlinx.coroutines is not packaged in Debian). Compiled against, never
// run.
package kotlinx.coroutines

import kotlin.coroutines.AbstractCoroutineContextElement
import kotlin.coroutines.ContinuationInterceptor
import kotlin.coroutines.CoroutineContext

interface CoroutineScope {
    val coroutineContext: CoroutineContext
}

abstract class CoroutineDispatcher : AbstractCoroutineContextElement(ContinuationInterceptor)

object Dispatchers {
    val IO: CoroutineDispatcher get() = throw UnsupportedOperationException("a stub")
}

suspend fun <T> withContext(context: CoroutineContext, block: suspend CoroutineScope.() -> T): T =
    throw UnsupportedOperationException("a stub: $context $block")
