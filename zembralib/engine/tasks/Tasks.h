#pragma once
// Everything of the task library in one include.
#include "zembralib/engine/tasks/AsyncSemaphore.h"
#include "zembralib/engine/tasks/CancellationToken.h"
#include "zembralib/engine/tasks/Delay.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "zembralib/engine/tasks/ManualResetEvent.h"
#include "zembralib/engine/tasks/Run.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/engine/tasks/ThreadPool.h"
#include "zembralib/engine/tasks/TimerQueue.h"
#include "zembralib/engine/tasks/WhenAll.h"
#include "zembralib/engine/tasks/WhenAny.h"
