#!/bin/sh
# One trelm job per class, as a job array: task c trains class c alone.
# submit-classes.sh submits it with the array range of the file's labels and
# joins the class files afterwards. A preempted task is queued again and
# continues from its journal (--resume).
#SBATCH --job-name=trelm-class
#SBATCH --cpus-per-task=4
#SBATCH --requeue
export TRELM_THREADS="$SLURM_CPUS_PER_TASK"
trelm --resume -s 8 -n 256 -i "$SLURM_ARRAY_TASK_ID" train.seq "class-$SLURM_ARRAY_TASK_ID.txt"
