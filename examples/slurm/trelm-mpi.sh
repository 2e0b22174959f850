#!/bin/sh
# One trelm-mpi run: 4 tasks of 3 threads, on as many nodes as Slurm chooses.
# Submit from a directory that every node sees: sbatch trelm-mpi.sh
# A preempted or failed node's job is queued again (--requeue) and the same
# command with --resume trains only the classes its journal lacks.
#SBATCH --job-name=trelm
#SBATCH --ntasks=4
#SBATCH --cpus-per-task=3
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=trelm-%j.out
#SBATCH --error=trelm-%j.err
export TRELM_THREADS="$SLURM_CPUS_PER_TASK"
# --cpus-per-task is passed on to the step: some Slurm versions do not hand
# it from sbatch to srun, and the tasks would be bound to one processor
# each while TRELM_THREADS asks for three. --mpi=pmix is the plugin Open MPI
# needs on most sites; use the one your site names (srun --mpi=list).
srun --mpi=pmix --cpus-per-task="$SLURM_CPUS_PER_TASK" --kill-on-bad-exit=1 \
  trelm-mpi --resume -s 8 -n 256 train.seq models.txt
